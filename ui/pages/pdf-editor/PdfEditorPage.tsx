// The PDF Editor page: toolbar on top, the libraries on the left, the page view beside them.
import { EditorSidePanel } from "./EditorSidePanel";
import { PdfCanvas } from "./PdfCanvas";
import { PdfEditorProvider } from "./PdfEditorProvider";
import { PdfToolbar } from "./PdfToolbar";

export function PdfEditorPage() {
  return (
    <PdfEditorProvider>
      <div className="flex h-full flex-col">
        <PdfToolbar />
        <div className="flex min-h-0 flex-1">
          <EditorSidePanel />
          <PdfCanvas />
        </div>
      </div>
    </PdfEditorProvider>
  );
}
