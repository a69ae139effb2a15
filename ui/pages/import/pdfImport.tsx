// PDF mode of the Import page: the queue, the run over it and the status log.
// The state lives in usePdfImport so that it outlasts a switch to the other mode.

import { useCallback, useEffect, useRef, useState, type DragEvent } from "react";
import { CircleCheck, CircleX, File, FileText, Folder, LoaderCircle, Play, Trash2, Upload } from "lucide-react";
import { api } from "../../client/api";
import { openDialog, readDir } from "../../client/shell";
import { Button, Card, CardContent, CardHeader, CardTitle, Progress, ScrollArea, mergeClasses } from "../../kit";
import { failureText } from "../../services/failureText";
import {
  INITIAL_LOG_LINES,
  chosenPaths,
  completionText,
  droppedPdfText,
  entriesFromFolder,
  entriesFromPaths,
  logLine,
  makeQueueIdSource,
  outcomeOfAnswer,
  outcomeOfFailure,
  pdfFilesOfFolder,
  fileCountText,
  progressOf,
  type QueueEntry,
  type RunCounts,
} from "./importRules";

const textOf = (failure: unknown) => failureText(failure, String);

export function usePdfImport() {
  const [queue, setQueue] = useState<QueueEntry[]>([]);
  const [isProcessing, setIsProcessing] = useState(false);
  const [progress, setProgress] = useState(0);
  const [logLines, setLogLines] = useState<string[]>([...INITIAL_LOG_LINES]);
  const [isDragOver, setIsDragOver] = useState(false);
  const nextIds = useRef(makeQueueIdSource()).current;
  // The run reads the queue as it stands when the button is pressed.
  const queueRef = useRef(queue);
  queueRef.current = queue;

  const log = useCallback((text: string) => setLogLines((lines) => [...lines, logLine(text)]), []);

  const updateEntry = useCallback((id: string, change: Partial<QueueEntry>) => {
    setQueue((entries) => entries.map((entry) => (entry.id === id ? { ...entry, ...change } : entry)));
  }, []);

  const browseFiles = useCallback(async () => {
    try {
      const paths = chosenPaths(
        await openDialog({ multiple: true, filters: [{ name: "PDF Files", extensions: ["pdf"] }] }),
      );
      if (!paths) return;
      const added = entriesFromPaths(paths, nextIds(paths.length));
      setQueue((entries) => [...entries, ...added]);
      log(`Added ${paths.length} file(s) to queue`);
    } catch (failure) {
      log(`Error selecting files: ${textOf(failure)}`);
    }
  }, [log, nextIds]);

  const browseFolder = useCallback(async () => {
    try {
      const answer = await openDialog({ directory: true, multiple: false });
      const folder = Array.isArray(answer) ? answer[0] : answer;
      if (folder === null || folder === undefined) return;
      log(`Scanning folder: ${folder}`);
      const files = pdfFilesOfFolder(await readDir(folder));
      if (files.length === 0) {
        log("No PDF files found in selected folder");
        return;
      }
      const added = entriesFromFolder(folder, files, nextIds(files.length));
      setQueue((entries) => [...entries, ...added]);
      log(`Added ${files.length} PDF file(s) from folder`);
    } catch (failure) {
      log(`Error scanning folder: ${textOf(failure)}`);
    }
  }, [log, nextIds]);

  const processAll = useCallback(async () => {
    const snapshot = queueRef.current;
    if (snapshot.length === 0) return;
    setIsProcessing(true);
    setProgress(0);
    log("Starting batch processing...");
    const counts: RunCounts = { imported: 0, duplicates: 0, failed: 0 };
    let processed = 0;
    for (const entry of snapshot) {
      updateEntry(entry.id, { status: "processing" });
      log(`Processing: ${entry.filename}`);
      let outcome;
      try {
        outcome = outcomeOfAnswer(entry.filename, await api.processPdf(entry.path));
      } catch (failure) {
        outcome = outcomeOfFailure(entry.filename, textOf(failure));
      }
      if (outcome.kind === "imported") counts.imported += 1;
      else if (outcome.kind === "duplicate") counts.duplicates += 1;
      else counts.failed += 1;
      log(outcome.logText);
      updateEntry(entry.id, { status: outcome.status, message: outcome.message });
      processed += 1;
      setProgress(progressOf(processed, snapshot.length));
    }
    setIsProcessing(false);
    log(completionText(counts));
  }, [log, updateEntry]);

  const clearQueue = useCallback(() => {
    setQueue([]);
    setProgress(0);
    log("Queue cleared.");
  }, [log]);

  const dropHandlers = {
    onDragOver: (event: DragEvent) => {
      event.preventDefault();
      setIsDragOver(true);
    },
    onDragLeave: (event: DragEvent) => {
      event.preventDefault();
      setIsDragOver(false);
    },
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      setIsDragOver(false);
      log(droppedPdfText(Array.from(event.dataTransfer?.files ?? [], (file) => file.name)));
    },
  };

  return {
    queue,
    isProcessing,
    progress,
    logLines,
    isDragOver,
    browseFiles,
    browseFolder,
    processAll,
    clearQueue,
    dropHandlers,
  };
}

export type PdfImportState = ReturnType<typeof usePdfImport>;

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
  const { queue, isProcessing, progress, logLines, isDragOver } = state;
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
              <Progress value={progress} />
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
