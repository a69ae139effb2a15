// One stamp, signature or text box on the page box: select, drag, resize, delete, and
// edit a text box's content in place.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { Trash2 } from "lucide-react";
import { mergeClasses } from "../../kit";
import { draggedPosition, resizedPosition, type Size } from "./geometry";
import { usePdfEditor } from "./PdfEditorProvider";
import type { Overlay, OverlayPosition } from "./types";

interface Gesture {
  kind: "drag" | "resize";
  pointerX: number;
  pointerY: number;
  start: OverlayPosition;
}

export interface OverlayItemProps {
  overlay: Overlay;
  display: Size;
  isSelected: boolean;
}

export function OverlayItem({ overlay, display, isSelected }: OverlayItemProps) {
  const { updateOverlay, selectOverlay, deleteOverlay } = usePdfEditor();
  const [gesture, setGesture] = useState<Gesture | null>(null);
  const [isEditing, setIsEditing] = useState(false);
  const [editText, setEditText] = useState("");
  // Set while the input is shown; Escape and Enter clear it first so the blur that
  // follows stores nothing more.
  const editingRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!gesture) return;
    const onMove = (event: MouseEvent) => {
      const delta = { dx: event.clientX - gesture.pointerX, dy: event.clientY - gesture.pointerY };
      const position =
        gesture.kind === "drag"
          ? draggedPosition(gesture.start, delta, display)
          : resizedPosition(gesture.start, delta, display);
      updateOverlay(overlay.id, { position });
    };
    const onUp = () => setGesture(null);
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [gesture, display, overlay.id, updateOverlay]);

  useEffect(() => {
    if (isEditing) inputRef.current?.focus();
  }, [isEditing]);

  const begin = (kind: Gesture["kind"], event: ReactMouseEvent) => {
    event.stopPropagation();
    setGesture({ kind, pointerX: event.clientX, pointerY: event.clientY, start: { ...overlay.position } });
  };

  const finishEditing = (store: boolean) => {
    if (!editingRef.current) return;
    editingRef.current = false;
    if (store) updateOverlay(overlay.id, { content: editText });
    setIsEditing(false);
  };

  const { x, y, width, height, rotation } = overlay.position;
  const textStyle =
    overlay.type === "text"
      ? {
          fontSize: `${overlay.fontSize}px`,
          color: overlay.color,
          fontWeight: overlay.bold ? "bold" : "normal",
          fontStyle: overlay.italic ? "italic" : "normal",
        }
      : undefined;

  return (
    <div
      data-overlay-id={overlay.id}
      data-overlay-type={overlay.type}
      className={mergeClasses(
        "absolute cursor-move",
        !isEditing && "select-none",
        isSelected && "outline outline-2 outline-offset-1 outline-primary",
        gesture?.kind === "drag" && "opacity-75",
      )}
      style={{
        left: (x / 100) * display.width,
        top: (y / 100) * display.height,
        width: (width / 100) * display.width,
        height: (height / 100) * display.height,
        transform: `rotate(${rotation}deg)`,
      }}
      onMouseDown={(event) => {
        if (isEditing) {
          event.stopPropagation();
          return;
        }
        begin("drag", event);
      }}
      onClick={(event) => {
        event.stopPropagation();
        selectOverlay(overlay.id);
      }}
      onDoubleClick={(event) => {
        event.stopPropagation();
        if (overlay.type !== "text" || isEditing) return;
        editingRef.current = true;
        setEditText(overlay.content);
        setIsEditing(true);
      }}
    >
      <div className="h-full w-full overflow-hidden">
        {overlay.type === "text" ? (
          isEditing ? (
            <input
              ref={inputRef}
              aria-label="Text"
              value={editText}
              onChange={(event) => setEditText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") finishEditing(true);
                else if (event.key === "Escape") finishEditing(false);
              }}
              onBlur={() => finishEditing(true)}
              className="h-full w-full border-0 bg-transparent p-0 outline-none"
              style={textStyle}
            />
          ) : (
            <div className="whitespace-nowrap leading-tight" style={textStyle}>
              {overlay.content}
            </div>
          )
        ) : (
          <img
            src={overlay.type === "stamp" ? overlay.imageUrl : overlay.dataUrl}
            alt={overlay.name}
            draggable={false}
            className="pointer-events-none h-full w-full select-none object-contain"
          />
        )}
      </div>
      {isSelected && (
        <>
          <button
            type="button"
            aria-label="Delete overlay"
            className="absolute -right-3 -top-3 flex h-6 w-6 items-center justify-center rounded-md bg-destructive text-destructive-foreground shadow"
            onMouseDown={(event) => event.stopPropagation()}
            onClick={(event) => {
              event.stopPropagation();
              deleteOverlay(overlay.id);
            }}
          >
            <Trash2 className="h-3.5 w-3.5" />
          </button>
          <div
            data-part="resize-handle"
            className="absolute -bottom-1.5 -right-1.5 h-3 w-3 cursor-se-resize rounded-full bg-primary"
            onMouseDown={(event) => begin("resize", event)}
          />
        </>
      )}
    </div>
  );
}
