import { useEffect, useState } from "react";
import { Database, FileText } from "lucide-react";
import { Button } from "../../kit";
import { CsvImportView, useCsvImport } from "./csvImport";
import { PdfImportView } from "./pdfImport";
import { useHeldPdfImport, usePdfImport, type PdfImportState } from "./pdfRun";

type ImportMode = "pdf" | "portacount";

// The PDF half held above the routes when the app provides it, else the page's own.
export function ImportPage() {
  const held = useHeldPdfImport();
  return held ? <ImportPageWith pdf={held} /> : <ImportPageOfItsOwn />;
}

function ImportPageOfItsOwn() {
  return <ImportPageWith pdf={usePdfImport()} />;
}

// Both halves keep their state while the other is shown. Leaving the page drops the CSV half,
// and the PDF half unless a run is under way.
function ImportPageWith({ pdf }: { pdf: PdfImportState }) {
  const [importMode, setImportMode] = useState<ImportMode>("pdf");
  const csv = useCsvImport();
  const { leave } = pdf;
  useEffect(() => leave, [leave]);
  return (
    <div className="space-y-6 p-6">
      <div>
        <h1 className="text-2xl font-bold text-foreground">Import Records</h1>
        <p className="text-muted-foreground">Import face fit test data from PDF files or PortaCount exports</p>
      </div>
      <div className="flex gap-2">
        <Button
          variant={importMode === "pdf" ? "default" : "outline"}
          aria-pressed={importMode === "pdf"}
          onClick={() => setImportMode("pdf")}
        >
          <FileText />
          PDF Import
        </Button>
        <Button
          variant={importMode === "portacount" ? "default" : "outline"}
          aria-pressed={importMode === "portacount"}
          onClick={() => setImportMode("portacount")}
        >
          <Database />
          PortaCount Import
        </Button>
      </div>
      {importMode === "pdf" ? <PdfImportView state={pdf} /> : <CsvImportView state={csv} />}
    </div>
  );
}
