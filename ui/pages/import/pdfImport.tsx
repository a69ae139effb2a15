// PDF mode of the Import page: the view of the queue, the run over it and the status log. The
// state lives in usePdfImport (pdfRun), so that it outlasts a switch to the other mode and, held
// above the routes, a visit to another page while a run goes on.

import { useEffect, useRef } from "react";
import { CircleCheck, CircleX, File, FileText, Folder, LoaderCircle, Play, Trash2, Upload } from "lucide-react";
import { Button, Card, CardContent, CardHeader, CardTitle, Progress, ScrollArea, mergeClasses } from "../../kit";
import { scanPercent, scanProgressText } from "../../services/startupScan";
import { fileCountText, type QueueEntry } from "./importRules";
import type { PdfImportState } from "./pdfRun";

function StatusIcon({ status }: { status: QueueEntry["status"] }) {
  switch (status) {
    case "completed":
      return <CircleCheck aria-label="completed" className="h-4 w-4 shrink-0 text-success-text" />;
    case "error":
      return <CircleX aria-label="error" className="h-4 w-4 shrink-0 text-destructive-text" />;
    case "processing":
      return <LoaderCircle aria-label="processing" className="h-4 w-4 shrink-0 animate-spin text-warning-text" />;
    default:
      return <FileText aria-label="pending" className="h-4 w-4 shrink-0 text-muted-foreground" />;
  }
}

export function PdfImportView({ state }: { state: PdfImportState }) {
  const { queue, isProcessing, run, logLines, isDragOver } = state;
  const progress = run ? scanPercent(run) : 0;
  const actionsDisabled = queue.length === 0 || isProcessing;
  // The newest log line stays in view.
  const logEnd = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = logEnd.current?.parentElement;
    if (box) box.scrollTop = box.scrollHeight;
  }, [logLines.length]);
  return (
    <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
      <div className="min-w-0 space-y-4">
        <div
          data-testid="drop-zone"
          role="button"
          tabIndex={0}
          onClick={() => void state.browseFiles()}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") void state.browseFiles();
          }}
          {...state.dropHandlers}
          className={mergeClasses(
            "flex cursor-pointer flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed p-8 text-center transition-colors",
            isDragOver ? "border-primary bg-primary/5" : "border-border hover:border-primary/50",
          )}
        >
          <Upload className={mergeClasses("h-10 w-10", isDragOver ? "text-primary" : "text-muted-foreground")} />
          <p className="font-medium text-foreground">Click to browse files</p>
          <p className="text-sm text-muted-foreground">Select PDF files to import</p>
          <p className="text-xs text-muted-foreground">Supported format: PDF (Face Fit Test Reports)</p>
        </div>

        <div className="flex gap-2">
          <Button className="flex-1" onClick={() => void state.browseFiles()}>
            <File />
            Browse Files
          </Button>
          <Button className="flex-1" variant="secondary" onClick={() => void state.browseFolder()}>
            <Folder />
            Browse Folder
          </Button>
        </div>

        <Card>
          <CardHeader className="pb-3">
            <CardTitle className="flex items-center justify-between text-base">
              <span>File Queue</span>
              <span className="text-sm font-normal text-muted-foreground">{fileCountText(queue.length)}</span>
            </CardTitle>
          </CardHeader>
          <CardContent>
            {queue.length === 0 ? (
              <p className="py-6 text-center text-sm text-muted-foreground">
                No files in queue. Browse or drop files above.
              </p>
            ) : (
              <ScrollArea className="h-[200px]" data-testid="queue-list">
                <ul className="space-y-1 pr-2">
                  {queue.map((entry) => (
                    <li
                      key={entry.id}
                      data-status={entry.status}
                      className="flex items-center gap-2 rounded-md px-2 py-1.5 text-sm hover:bg-muted/50"
                    >
                      <StatusIcon status={entry.status} />
                      <div className="min-w-0 flex-1">
                        <p className="truncate text-foreground">{entry.filename}</p>
                        {entry.message !== undefined && (
                          <p className="truncate text-xs text-muted-foreground">{entry.message}</p>
                        )}
                      </div>
                    </li>
                  ))}
                </ul>
              </ScrollArea>
            )}
          </CardContent>
        </Card>
      </div>

      <div className="min-w-0 space-y-4">
        <Card>
          <CardHeader className="pb-3">
            <CardTitle className="text-base">Status Log</CardTitle>
          </CardHeader>
          <CardContent>
            <ScrollArea className="h-[300px] rounded-md bg-muted/30 p-3" data-testid="status-log">
              <div className="space-y-1 font-mono text-xs text-foreground">
                {logLines.map((line, index) => (
                  <p key={index} className="wrap-anywhere">
                    {line}
                  </p>
                ))}
              </div>
              <div ref={logEnd} />
            </ScrollArea>
          </CardContent>
        </Card>

        {isProcessing && (
          <Card data-testid="processing-card">
            <CardContent className="space-y-2 pt-6">
              <div className="flex items-center justify-between text-sm">
                <span>Processing files...</span>
                <span data-testid="progress-value">{progress}%</span>
              </div>
              <Progress value={progress} aria-label="Import progress" />
              {run && (
                <p className="text-xs text-muted-foreground" data-testid="progress-text">
                  {scanProgressText(run)}
                </p>
              )}
            </CardContent>
          </Card>
        )}

        <div className="flex gap-2">
          <Button className="flex-1" disabled={actionsDisabled} onClick={() => void state.processAll()}>
            {isProcessing ? <LoaderCircle className="animate-spin" /> : <Play />}
            Process All Files
          </Button>
          <Button variant="outline" disabled={actionsDisabled} onClick={state.clearQueue}>
            <Trash2 />
            Clear Queue
          </Button>
        </div>
      </div>
    </div>
  );
}
