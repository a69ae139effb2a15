// The PDF half of the Import page without its view: the queue, the run over it and the status
// log. PdfImportProvider holds them above the routes, so a run goes on while another page is
// shown and a return to the Import page finds it as it stands. A page left while no run is
// under way starts afresh on its next visit; one left during a run shows that run, and its end,
// when the user comes back.

import { createContext, useCallback, useContext, useRef, useState, type DragEvent, type ReactNode } from "react";
import { api } from "../../client/api";
import { openDialog, readDir } from "../../client/shell";
import { failureText } from "../../services/failureText";
import { nextFilePageProgress, type ScanProgress } from "../../services/startupScan";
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
  type QueueEntry,
  type RunCounts,
} from "./importRules";

const textOf = (failure: unknown) => failureText(failure, String);

export function usePdfImport() {
  const [queue, setQueue] = useState<QueueEntry[]>([]);
  // The run under way, or the last one's end: files done of its snapshot and the pages of the
  // file in hand. None before the first run and after a clear.
  const [run, setRun] = useState<ScanProgress | null>(null);
  const [isProcessing, setIsProcessing] = useState(false);
  const [logLines, setLogLines] = useState<string[]>([...INITIAL_LOG_LINES]);
  const [isDragOver, setIsDragOver] = useState(false);
  const nextIds = useRef(makeQueueIdSource()).current;
  // The run reads the queue as it stands when the button is pressed.
  const queueRef = useRef(queue);
  queueRef.current = queue;
  const isProcessingRef = useRef(false);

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
    isProcessingRef.current = true;
    setIsProcessing(true);
    setRun({ done: 0, total: snapshot.length });
    log("Starting batch processing...");
    const counts: RunCounts = { imported: 0, duplicates: 0, failed: 0 };
    let processed = 0;
    for (const entry of snapshot) {
      updateEntry(entry.id, { status: "processing" });
      log(`Processing: ${entry.filename}`);
      let outcome;
      try {
        const answer = await api.processPdf(entry.path, (message) =>
          setRun((current) => current && nextFilePageProgress(current, message)),
        );
        outcome = outcomeOfAnswer(entry.filename, answer);
      } catch (failure) {
        outcome = outcomeOfFailure(entry.filename, textOf(failure));
      }
      if (outcome.kind === "imported") counts.imported += 1;
      else if (outcome.kind === "duplicate") counts.duplicates += 1;
      else counts.failed += 1;
      log(outcome.logText);
      updateEntry(entry.id, { status: outcome.status, message: outcome.message });
      processed += 1;
      setRun({ done: processed, total: snapshot.length });
    }
    isProcessingRef.current = false;
    setIsProcessing(false);
    log(completionText(counts));
  }, [log, updateEntry]);

  const clearQueue = useCallback(() => {
    setQueue([]);
    setRun(null);
    log("Queue cleared.");
  }, [log]);

  // The page is left: with no run under way its next visit starts as a first one.
  const leave = useCallback(() => {
    if (isProcessingRef.current) return;
    setQueue([]);
    setRun(null);
    setLogLines([...INITIAL_LOG_LINES]);
    setIsDragOver(false);
  }, []);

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
    run,
    logLines,
    isDragOver,
    browseFiles,
    browseFolder,
    processAll,
    clearQueue,
    leave,
    dropHandlers,
  };
}

export type PdfImportState = ReturnType<typeof usePdfImport>;

const PdfImportContext = createContext<PdfImportState | null>(null);

// The held PDF import, or null outside a PdfImportProvider.
export const useHeldPdfImport = () => useContext(PdfImportContext);

export function PdfImportProvider({ children }: { children: ReactNode }) {
  const state = usePdfImport();
  return <PdfImportContext.Provider value={state}>{children}</PdfImportContext.Provider>;
}
