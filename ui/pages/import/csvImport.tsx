// PortaCount mode of the Import page: choose a CSV, preview it, import it.
// An answer counts only while its file is still the chosen one: a late preview
// or import of an earlier choice is dropped instead of being shown over the new one.

import { useCallback, useRef, useState } from "react";
import { CircleCheck, CircleX, File, LoaderCircle, Play, Trash2 } from "lucide-react";
import { api, type CsvImportResult, type CsvPreview } from "../../client/api";
import { openDialog } from "../../client/shell";
import { Badge, Button, Card, CardContent, CardHeader, CardTitle, ScrollArea } from "../../kit";
import { failureText } from "../../services/failureText";
import { partAfterLastSeparator, previewRefusal, substituteImportResult, substitutePreview } from "./importRules";

const textOf = (failure: unknown) => failureText(failure, String);

export function useCsvImport() {
  const [csvPath, setCsvPath] = useState<string | null>(null);
  const [csvPreview, setCsvPreview] = useState<CsvPreview | null>(null);
  const [csvResult, setCsvResult] = useState<CsvImportResult | null>(null);
  const [isPreviewing, setIsPreviewing] = useState(false);
  const [isImporting, setIsImporting] = useState(false);
  // Each choice (or clearing) starts a new generation; answers of older ones are dropped.
  const choice = useRef({ generation: 0, path: null as string | null });
  const importRun = useRef(0);

  const selectCsv = useCallback(async () => {
    let path: string | null;
    try {
      const answer = await openDialog({ multiple: false, filters: [{ name: "CSV Files", extensions: ["csv"] }] });
      path = Array.isArray(answer) ? (answer[0] ?? null) : answer;
    } catch (failure) {
      console.error("Error selecting CSV:", failure);
      return;
    }
    if (path === null || path === undefined) return;
    const generation = choice.current.generation + 1;
    choice.current = { generation, path };
    setCsvPath(path);
    setCsvPreview(null);
    setCsvResult(null);
    setIsPreviewing(true);
    let preview: CsvPreview;
    try {
      preview = await api.previewCsv(path);
    } catch (failure) {
      preview = substitutePreview(textOf(failure));
    }
    if (choice.current.generation !== generation) return;
    setCsvPreview(preview);
    setIsPreviewing(false);
  }, []);

  const startImport = useCallback(async () => {
    const { generation, path } = choice.current;
    if (path === null) return;
    const run = ++importRun.current;
    setIsImporting(true);
    setCsvResult(null);
    let result: CsvImportResult;
    try {
      result = await api.importCsv(path);
    } catch (failure) {
      result = substituteImportResult(textOf(failure));
    }
    if (importRun.current === run) setIsImporting(false);
    if (choice.current.generation === generation) setCsvResult(result);
  }, []);

  const clearChoice = useCallback(() => {
    choice.current = { generation: choice.current.generation + 1, path: null };
    setCsvPath(null);
    setCsvPreview(null);
    setCsvResult(null);
    setIsPreviewing(false);
  }, []);

  return { csvPath, csvPreview, csvResult, isPreviewing, isImporting, selectCsv, startImport, clearChoice };
}

export type CsvImportState = ReturnType<typeof useCsvImport>;

const EXPORT_STEPS = [
  "Open your PortaCount FitPro software",
  "Go to File → Export Database",
  "Select CSV format",
  "Choose a location to save the file",
  "Select the exported CSV file here",
];

function PreviewDetails({ path, preview }: { path: string; preview: CsvPreview }) {
  const refusal = previewRefusal(preview);
  return (
    <div className="space-y-3 text-sm">
      <div className="flex justify-between gap-4">
        <span className="text-muted-foreground">File:</span>
        <span className="truncate font-medium">{partAfterLastSeparator(path)}</span>
      </div>
      <div className="flex items-center justify-between gap-4">
        <span className="text-muted-foreground">Format:</span>
        <Badge variant="secondary">{preview.format}</Badge>
      </div>
      <div className="flex justify-between gap-4">
        <span className="text-muted-foreground">Records:</span>
        <span className="font-medium">{preview.total_rows}</span>
      </div>
      {preview.preview_records.length > 0 && (
        <div className="space-y-2">
          <p className="font-medium">Preview (first 5 rows):</p>
          <ScrollArea className="h-[180px] rounded-md border">
            <table className="w-full text-xs wrap-anywhere">
              <thead className="sticky top-0 bg-muted">
                <tr className="text-left">
                  <th className="px-2 py-1.5 font-medium">Name</th>
                  <th className="px-2 py-1.5 font-medium">Company</th>
                  <th className="px-2 py-1.5 font-medium">Date</th>
                  <th className="px-2 py-1.5 font-medium">Result</th>
                </tr>
              </thead>
              <tbody>
                {preview.preview_records.map((row) => (
                  <tr key={row.row_number} className="border-t">
                    <td className="px-2 py-1.5">
                      <div className="max-w-[120px] truncate">{row.name}</div>
                    </td>
                    <td className="px-2 py-1.5">
                      <div className="max-w-[100px] truncate">{row.company}</div>
                    </td>
                    <td className="px-2 py-1.5">{row.test_date}</td>
                    <td className="px-2 py-1.5">
                      <Badge variant={row.overall_pass === "PASS" ? "success" : "destructive"}>{row.overall_pass}</Badge>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </ScrollArea>
        </div>
      )}
      {refusal !== null && (
        <div className="rounded-md bg-destructive/10 p-3 text-destructive-text wrap-anywhere" data-testid="preview-error">
          {refusal}
        </div>
      )}
    </div>
  );
}

function ResultCard({ result }: { result: CsvImportResult }) {
  return (
    <Card data-testid="import-results">
      <CardHeader className="pb-3">
        <CardTitle className="flex items-center gap-2 text-base">
          {result.success ? (
            <CircleCheck aria-label="succeeded" className="h-5 w-5 text-success-text" />
          ) : (
            <CircleX aria-label="failed" className="h-5 w-5 text-destructive-text" />
          )}
          Import Results
        </CardTitle>
      </CardHeader>
      <CardContent className="space-y-4">
        <p className="text-sm wrap-anywhere" data-testid="import-message">
          {result.message}
        </p>
        <div className="grid grid-cols-3 gap-2 text-center">
          <div className="rounded-md bg-success/10 p-3">
            <p className="text-2xl font-bold text-success-text" data-testid="count-imported">{result.imported}</p>
            <p className="text-xs text-muted-foreground">Imported</p>
          </div>
          <div className="rounded-md bg-warning/10 p-3">
            <p className="text-2xl font-bold text-warning-text" data-testid="count-duplicates">{result.duplicates}</p>
            <p className="text-xs text-muted-foreground">Duplicates</p>
          </div>
          <div className="rounded-md bg-destructive/10 p-3">
            <p className="text-2xl font-bold text-destructive-text" data-testid="count-errors">{result.errors}</p>
            <p className="text-xs text-muted-foreground">Errors</p>
          </div>
        </div>
        {result.error_details.length > 0 && (
          <div className="space-y-1">
            <p className="text-sm font-medium">Error Details:</p>
            <ScrollArea className="h-[100px] rounded-md border p-2" data-testid="error-details">
              {result.error_details.map((detail, index) => (
                <p key={index} className="font-mono text-xs text-destructive-text wrap-anywhere">
                  {detail}
                </p>
              ))}
            </ScrollArea>
          </div>
        )}
      </CardContent>
    </Card>
  );
}

export function CsvImportView({ state }: { state: CsvImportState }) {
  const { csvPath, csvPreview, csvResult, isPreviewing, isImporting } = state;
  return (
    <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
      <div className="min-w-0 space-y-4">
        <Card>
          <CardHeader className="pb-3">
            <CardTitle className="text-base">Import from PortaCount</CardTitle>
          </CardHeader>
          <CardContent className="space-y-4">
            <p className="text-sm text-muted-foreground">
              Import records exported from your PortaCount 8030 or 8040 software. Export your database as CSV from
              the PortaCount software, then select the file here.
            </p>
            <Button className="w-full" onClick={() => void state.selectCsv()}>
              <File />
              Select CSV File...
            </Button>
          </CardContent>
        </Card>

        {csvPath !== null && (
          <Card data-testid="file-preview">
            <CardHeader className="pb-3">
              <CardTitle className="flex items-center justify-between text-base">
                <span>File Preview</span>
                <Button variant="ghost" size="icon" className="h-7 w-7" aria-label="Clear file" onClick={state.clearChoice}>
                  <Trash2 />
                </Button>
              </CardTitle>
            </CardHeader>
            <CardContent>
              {isPreviewing ? (
                <div className="flex justify-center py-6">
                  <LoaderCircle aria-label="previewing" className="h-6 w-6 animate-spin text-muted-foreground" />
                </div>
              ) : (
                csvPreview && <PreviewDetails path={csvPath} preview={csvPreview} />
              )}
            </CardContent>
          </Card>
        )}
      </div>

      <div className="min-w-0 space-y-4">
        {csvPreview && previewRefusal(csvPreview) === null && (
          <Card>
            <CardHeader className="pb-3">
              <CardTitle className="text-base">Import Records</CardTitle>
            </CardHeader>
            <CardContent className="space-y-4">
              <p className="text-sm text-muted-foreground">
                Ready to import {csvPreview.total_rows} records from your PortaCount export. Duplicate records will be
                automatically skipped.
              </p>
              <Button className="w-full" disabled={isImporting} onClick={() => void state.startImport()}>
                {isImporting ? <LoaderCircle className="animate-spin" /> : <Play />}
                {isImporting ? "Importing..." : "Start Import"}
              </Button>
            </CardContent>
          </Card>
        )}

        {csvResult && <ResultCard result={csvResult} />}

        {csvPath === null && (
          <Card>
            <CardHeader className="pb-3">
              <CardTitle className="text-base">How to Export from PortaCount</CardTitle>
            </CardHeader>
            <CardContent>
              <ol className="list-decimal space-y-1 pl-5 text-sm text-muted-foreground">
                {EXPORT_STEPS.map((step) => (
                  <li key={step}>{step}</li>
                ))}
              </ol>
            </CardContent>
          </Card>
        )}
      </div>
    </div>
  );
}
