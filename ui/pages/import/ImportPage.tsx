import { useState } from "react";
import { Database, FileText } from "lucide-react";
import { Button } from "../../kit";
import { CsvImportView, useCsvImport } from "./csvImport";
import { PdfImportView, usePdfImport } from "./pdfImport";

type ImportMode = "pdf" | "portacount";

// Both halves keep their state while the other is shown; leaving the page drops both.
export function ImportPage() {
  const [importMode, setImportMode] = useState<ImportMode>("pdf");
  const pdf = usePdfImport();
  const csv = useCsvImport();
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
