// The bar across the editor's top: open and save, zoom, pages, the document's name.
import { ChevronLeft, ChevronRight, FolderOpen, Save, ZoomIn, ZoomOut } from "lucide-react";
import { openDialog, readFile, saveDialog, writeFile } from "../../client/shell";
import { Button, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Separator } from "../../kit";
import { MAX_ZOOM, MIN_ZOOM } from "./editorState";
import { fileNameOfPath, zoomSelectLabel, zoomSelectValue } from "./geometry";
import { usePdfEditor } from "./PdfEditorProvider";
import { failureText, saveEditedCopy } from "./saving";

const ZOOM_ENTRIES = ["50", "75", "100", "125", "150", "200", "fit-width", "fit-page"];

// Marks for timing a save from the click to the written file.
export const SAVE_START_MARK = "pdf-editor-save-start";
export const SAVE_END_MARK = "pdf-editor-save-end";

function ToolbarSeparator() {
  return <Separator orientation="vertical" className="mx-1 h-6" />;
}

export function PdfToolbar() {
  const editor = usePdfEditor();
  const { state } = editor;
  const hasDocument = state.pdfFilePath !== null;

  const openPdf = async () => {
    try {
      const chosen = await openDialog({ multiple: false, filters: [{ name: "PDF Files", extensions: ["pdf"] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      await editor.loadPdf(path, fileNameOfPath(path));
    } catch (failure) {
      console.error("Failed to open PDF:", failure);
      window.alert(`Failed to open PDF: ${failureText(failure)}`);
    }
  };

  const save = () => {
    if (!state.pdfFilePath) return;
    performance.mark(SAVE_START_MARK);
    void saveEditedCopy(state.pdfFilePath, state.pdfFileName, state.overlays, {
      saveDialog,
      readFile,
      writeFile,
      alert: (text) => window.alert(text),
      onDone: (outcome) => {
        if (outcome === "saved") performance.mark(SAVE_END_MARK);
      },
    });
  };

  const zoomValue = zoomSelectValue(state.zoom, state.zoomMode);
  const onZoomChoice = (value: string) => {
    if (value === "fit-width" || value === "fit-page") editor.setZoomMode(value);
    else editor.setZoom(Number(value) / 100);
  };

  return (
    <div className="flex h-12 shrink-0 items-center gap-1 border-b border-border bg-background px-3">
      <Button variant="outline" size="sm" onClick={() => void openPdf()}>
        <FolderOpen />
        Open PDF
      </Button>
      <Button size="sm" disabled={!hasDocument || !state.isDirty} onClick={save}>
        <Save />
        Save
      </Button>
      <ToolbarSeparator />
      <Button
        variant="ghost"
        size="icon"
        aria-label="Zoom out"
        disabled={!hasDocument || state.zoom <= MIN_ZOOM}
        onClick={editor.zoomOut}
      >
        <ZoomOut />
      </Button>
      <div className="w-[7rem]">
        <Select value={zoomValue} onValueChange={onZoomChoice} disabled={!hasDocument}>
          <SelectTrigger aria-label="Zoom" className="h-8">
            <SelectValue>{zoomSelectLabel(zoomValue)}</SelectValue>
          </SelectTrigger>
          <SelectContent>
            {ZOOM_ENTRIES.map((entry) => (
              <SelectItem key={entry} value={entry}>
                {zoomSelectLabel(entry)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </div>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Zoom in"
        disabled={!hasDocument || state.zoom >= MAX_ZOOM}
        onClick={editor.zoomIn}
      >
        <ZoomIn />
      </Button>
      <ToolbarSeparator />
      <Button
        variant="ghost"
        size="icon"
        aria-label="Previous page"
        disabled={!hasDocument || state.currentPage <= 1}
        onClick={editor.prevPage}
      >
        <ChevronLeft />
      </Button>
      <span className="min-w-[100px] text-center text-sm text-muted-foreground">
        {hasDocument ? `Page ${state.currentPage} of ${state.totalPages}` : "No document"}
      </span>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Next page"
        disabled={!hasDocument || state.currentPage >= state.totalPages}
        onClick={editor.nextPage}
      >
        <ChevronRight />
      </Button>
      {state.pdfFileName !== null && (
        <>
          <ToolbarSeparator />
          <span className="flex min-w-0 items-center text-sm">
            <span className="max-w-[200px] truncate text-muted-foreground" title={state.pdfFileName}>
              {state.pdfFileName}
            </span>
            {state.isDirty && <span className="ml-0.5 text-status-orange">*</span>}
          </span>
        </>
      )}
    </div>
  );
}
