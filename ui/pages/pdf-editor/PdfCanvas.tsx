// The page view: the current page's image at the display scale, its overlays, placing
// with a tool, panning, and dropping a PDF onto it.
import { useEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { FileUp, Loader2 } from "lucide-react";
import { api } from "../../client/api";
import { mergeClasses, useClientSize } from "../../kit";
import {
  BASE_RENDER_SCALE,
  effectiveZoom,
  fittedZoom,
  overlayForClick,
  pointToPercent,
  renderScaleFor,
  type Size,
} from "./geometry";
import { OverlayItem } from "./OverlayItem";
import { usePdfEditor } from "./PdfEditorProvider";

interface PageImage {
  key: string | null;
  image: string | null;
  scale: number;
}

// Marks the time a page image for the current page arrived (for timings).
export const PAGE_RENDERED_MARK = "pdf-editor-page-rendered";

export function PdfCanvas() {
  const { state, loadPdf, setZoom, selectOverlay, addOverlay } = usePdfEditor();
  const viewRef = useRef<HTMLDivElement>(null);
  const pageBoxRef = useRef<HTMLDivElement>(null);
  const client = useClientSize(viewRef);
  const [pageSizePoints, setPageSizePoints] = useState<Size>({ width: 0, height: 0 });
  const [isDragOver, setIsDragOver] = useState(false);
  const [isRendering, setIsRendering] = useState(false);
  const [renderError, setRenderError] = useState<string | null>(null);
  const [isPanning, setIsPanning] = useState(false);
  const panFrom = useRef({ x: 0, y: 0 });

  const path = state.pdfFilePath;
  const page = state.currentPage;
  // The image belongs to one page of one document: a change of either drops it and
  // starts again at the base scale.
  const pageKey = path === null ? null : `${page}\n${path}`;
  const [rendered, setRendered] = useState<PageImage>({ key: null, image: null, scale: BASE_RENDER_SCALE });
  const current = rendered.key === pageKey ? rendered : { key: pageKey, image: null, scale: BASE_RENDER_SCALE };
  const pageImage = current.image;
  const renderedScale = current.scale;

  const displayZoom = effectiveZoom(state.zoom, state.zoomMode, pageSizePoints, client);
  const display = { width: pageSizePoints.width * displayZoom, height: pageSizePoints.height * displayZoom };
  const hasSize = pageSizePoints.width > 0;

  useEffect(() => {
    if (path === null) {
      setPageSizePoints({ width: 0, height: 0 });
      return;
    }
    api.getPdfPageSize(path, page).then(
      (size) => setPageSizePoints({ width: size.width, height: size.height }),
      (failure) => console.error("Failed to get page size:", failure),
    );
  }, [path, page]);

  // A fit is applied once: setZoom turns the mode into "custom".
  useEffect(() => {
    if (!hasSize) return;
    const fitted = fittedZoom(state.zoomMode, pageSizePoints, client);
    if (fitted !== null && Math.abs(fitted - state.zoom) > 0.01) setZoom(fitted);
  }, [hasSize, pageSizePoints, client, state.zoomMode, state.zoom, setZoom]);

  useEffect(() => {
    if (path === null || !hasSize) return;
    const scale = renderScaleFor(displayZoom, renderedScale, pageImage !== null);
    if (scale === null) return;
    setIsRendering(true);
    setRenderError(null);
    api
      .renderPdfPage(path, page, scale)
      .then(
        (image) => {
          setRendered({ key: pageKey, image, scale });
          performance.mark(PAGE_RENDERED_MARK);
        },
        (failure) => {
          console.error("Failed to render page:", failure);
          setRenderError(failure instanceof Error ? failure.message : "Failed to render page");
          setRendered((old) => (old.key === pageKey ? { ...old, image: null } : old));
        },
      )
      .finally(() => setIsRendering(false));
  }, [path, page, pageKey, hasSize, pageSizePoints.width, displayZoom, renderedScale, pageImage]);

  const onPageBoxClick = (event: MouseEvent<HTMLDivElement>) => {
    if (!state.activeTool || path === null || !pageBoxRef.current) return;
    event.stopPropagation();
    const box = pageBoxRef.current.getBoundingClientRect();
    const at = pointToPercent({ x: event.clientX, y: event.clientY }, box);
    const overlay = overlayForClick(state.activeTool, at, page, state.savedStamps, state.savedSignatures);
    if (overlay) addOverlay(overlay);
  };

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || state.activeTool || path === null) return;
    event.preventDefault();
    panFrom.current = { x: event.clientX, y: event.clientY };
    setIsPanning(true);
  };

  const onMouseMove = (event: MouseEvent<HTMLDivElement>) => {
    if (!isPanning || !viewRef.current) return;
    viewRef.current.scrollLeft -= event.clientX - panFrom.current.x;
    viewRef.current.scrollTop -= event.clientY - panFrom.current.y;
    panFrom.current = { x: event.clientX, y: event.clientY };
  };

  const onDragOver = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setIsDragOver(true);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setIsDragOver(false);
    const file = Array.from(event.dataTransfer?.files ?? []).find((item) => item.name.toLowerCase().endsWith(".pdf"));
    if (!file) return;
    // Only a host that exposes dropped files' paths can open them.
    const droppedPath = (file as File & { path?: unknown }).path;
    if (typeof droppedPath !== "string" || droppedPath === "") {
      console.warn("Could not get file path from drop event");
      return;
    }
    loadPdf(droppedPath, file.name).catch((failure) => console.error("Failed to load PDF:", failure));
  };

  const cursor = isPanning ? "cursor-grabbing" : state.activeTool ? "cursor-default" : "cursor-grab";

  return (
    <div
      ref={viewRef}
      data-part="page-view"
      className={mergeClasses(
        "relative min-w-0 flex-1 overflow-auto bg-muted/40 p-6",
        isDragOver && "bg-primary/10",
        path !== null && cursor,
        isPanning && "select-none",
      )}
      onClick={() => {
        if (!state.activeTool) selectOverlay(null);
      }}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={() => setIsPanning(false)}
      onMouseLeave={() => setIsPanning(false)}
      onDragOver={onDragOver}
      onDragLeave={() => setIsDragOver(false)}
      onDrop={onDrop}
    >
      {path === null ? (
        <div
          className={mergeClasses(
            "flex h-full min-h-[16rem] flex-col items-center justify-center rounded-lg text-center",
            isDragOver && "border-2 border-dashed border-primary",
          )}
        >
          <FileUp className="mb-4 h-16 w-16 text-muted-foreground opacity-50" />
          <p className="text-lg font-medium text-foreground">No PDF loaded</p>
          <p className="text-sm text-muted-foreground">Open a PDF or drag and drop here</p>
        </div>
      ) : (
        <div className="flex min-h-full min-w-fit items-center justify-center">
          <div
            ref={pageBoxRef}
            data-part="page-box"
            className="relative bg-white shadow-2xl"
            style={hasSize ? { width: display.width, height: display.height } : undefined}
            onClick={onPageBoxClick}
          >
            {pageImage && (
              <img
                src={pageImage}
                alt={`Page ${page}`}
                draggable={false}
                className="block select-none"
                style={hasSize ? { width: display.width, height: display.height } : undefined}
              />
            )}
            {!pageImage && isRendering && (
              <div className="absolute inset-0 flex items-center justify-center bg-white">
                <Loader2 className="h-8 w-8 animate-spin text-muted-foreground" />
              </div>
            )}
            {!pageImage && renderError !== null && (
              <div className="absolute inset-0 flex flex-col items-center justify-center bg-white p-4 text-center text-red-600 wrap-anywhere">
                <p className="font-medium">Failed to render PDF</p>
                <p className="text-sm">{renderError}</p>
              </div>
            )}
            {state.overlays
              .filter((overlay) => overlay.position.page === page)
              .map((overlay) => (
                <OverlayItem
                  key={overlay.id}
                  overlay={overlay}
                  display={display}
                  isSelected={overlay.id === state.selectedOverlayId}
                />
              ))}
            {state.activeTool && (
              <div data-part="tool-layer" className="absolute inset-0 z-10 cursor-crosshair" />
            )}
          </div>
        </div>
      )}
    </div>
  );
}
