// PdfEditorProvider holds the editor's state for one visit of the page and offers the
// operations the views call; the two libraries are read from the settings on creation
// and rewritten whole after every change.
import { createContext, useContext, useEffect, useMemo, useReducer, useRef, type ReactNode } from "react";
import { api } from "../../client/api";
import {
  SIGNATURES_KEY,
  STAMPS_KEY,
  clampZoom,
  initialPdfEditorState,
  makeEditorId,
  pdfEditorReducer,
  zoomedIn,
  zoomedOut,
} from "./editorState";
import { parseSavedSignatures, parseSavedStamps, signaturesText, stampsText } from "./libraries";
import type {
  EditorTool,
  NewOverlay,
  Overlay,
  OverlayUpdate,
  PdfEditorState,
  SavedSignature,
  SavedStamp,
  ZoomMode,
} from "./types";

export interface PdfEditorValue {
  state: PdfEditorState;
  loadPdf: (path: string, fileName: string) => Promise<void>;
  closePdf: () => void;
  goToPage: (page: number) => void;
  nextPage: () => void;
  prevPage: () => void;
  setZoom: (zoom: number) => void;
  setZoomMode: (mode: ZoomMode) => void;
  zoomIn: () => void;
  zoomOut: () => void;
  addOverlay: (overlay: NewOverlay) => void;
  updateOverlay: (id: string, updates: OverlayUpdate) => void;
  deleteOverlay: (id: string) => void;
  selectOverlay: (id: string | null) => void;
  setActiveTool: (tool: EditorTool | null) => void;
  addSavedStamp: (name: string, imageDataUrl: string) => Promise<void>;
  deleteSavedStamp: (id: string) => Promise<void>;
  addSavedSignature: (name: string, dataUrl: string) => Promise<void>;
  deleteSavedSignature: (id: string) => Promise<void>;
}

export const NO_PAGES_TEXT = "the document has no pages";

const PdfEditorContext = createContext<PdfEditorValue | null>(null);

export function usePdfEditor(): PdfEditorValue {
  const value = useContext(PdfEditorContext);
  if (!value) throw new Error("usePdfEditor must be used within a PdfEditorProvider");
  return value;
}

// Reads one library; a failure or damaged text is reported and leaves that library
// empty, never the other one.
async function loadLibrary<T>(key: string, parse: (text: string) => T[], apply: (list: T[]) => void) {
  try {
    const text = await api.getSetting(key);
    if (typeof text === "string" && text !== "") apply(parse(text));
  } catch (failure) {
    console.error("Failed to load PDF editor libraries:", failure);
  }
}

export function PdfEditorProvider({ children }: { children?: ReactNode }) {
  const [state, dispatch] = useReducer(pdfEditorReducer, initialPdfEditorState);
  // Operations read the newest state here: two library changes before a render must
  // both reach the stored list.
  const latest = useRef(state);
  latest.current = state;
  const libraries = useRef({ stamps: state.savedStamps, signatures: state.savedSignatures });

  useEffect(() => {
    void loadLibrary(STAMPS_KEY, parseSavedStamps, (list) => {
      libraries.current.stamps = list;
      dispatch({ type: "SET_SAVED_STAMPS", payload: list });
    });
    void loadLibrary(SIGNATURES_KEY, parseSavedSignatures, (list) => {
      libraries.current.signatures = list;
      dispatch({ type: "SET_SAVED_SIGNATURES", payload: list });
    });
  }, []);

  const operations = useMemo(() => {
    const storeStamps = async (list: SavedStamp[]) => {
      libraries.current.stamps = list;
      await api.saveSetting(STAMPS_KEY, stampsText(list));
    };
    const storeSignatures = async (list: SavedSignature[]) => {
      libraries.current.signatures = list;
      await api.saveSetting(SIGNATURES_KEY, signaturesText(list));
    };
    return {
      loadPdf: async (path: string, fileName: string) => {
        dispatch({ type: "SET_LOADING", payload: true });
        try {
          const totalPages = await api.getPdfPageCount(path);
          // A damaged file can read as no pages at all: nothing could be shown or edited.
          if (!(totalPages >= 1)) throw NO_PAGES_TEXT;
          dispatch({ type: "LOAD_PDF", payload: { filePath: path, fileName, totalPages } });
        } catch (failure) {
          console.error("Failed to load PDF:", failure);
          dispatch({ type: "SET_LOADING", payload: false });
          throw failure;
        }
      },
      closePdf: () => dispatch({ type: "CLOSE_PDF" }),
      goToPage: (page: number) => dispatch({ type: "SET_PAGE", payload: page }),
      nextPage: () => dispatch({ type: "SET_PAGE", payload: latest.current.currentPage + 1 }),
      prevPage: () => dispatch({ type: "SET_PAGE", payload: latest.current.currentPage - 1 }),
      setZoom: (zoom: number) => dispatch({ type: "SET_ZOOM", payload: clampZoom(zoom) }),
      setZoomMode: (mode: ZoomMode) => dispatch({ type: "SET_ZOOM_MODE", payload: mode }),
      zoomIn: () => dispatch({ type: "SET_ZOOM", payload: zoomedIn(latest.current.zoom) }),
      zoomOut: () => dispatch({ type: "SET_ZOOM", payload: zoomedOut(latest.current.zoom) }),
      addOverlay: (overlay: NewOverlay) => {
        const full = { ...overlay, id: makeEditorId(), createdAt: new Date().toISOString() } as Overlay;
        dispatch({ type: "ADD_OVERLAY", payload: full });
      },
      updateOverlay: (id: string, updates: OverlayUpdate) =>
        dispatch({ type: "UPDATE_OVERLAY", payload: { id, updates } }),
      deleteOverlay: (id: string) => dispatch({ type: "DELETE_OVERLAY", payload: id }),
      selectOverlay: (id: string | null) => dispatch({ type: "SELECT_OVERLAY", payload: id }),
      setActiveTool: (tool: EditorTool | null) => dispatch({ type: "SET_ACTIVE_TOOL", payload: tool }),
      addSavedStamp: async (name: string, imageDataUrl: string) => {
        const stamp: SavedStamp = { id: makeEditorId(), name, imageDataUrl, createdAt: new Date().toISOString() };
        dispatch({ type: "ADD_SAVED_STAMP", payload: stamp });
        await storeStamps([...libraries.current.stamps, stamp]);
      },
      deleteSavedStamp: async (id: string) => {
        dispatch({ type: "DELETE_SAVED_STAMP", payload: id });
        await storeStamps(libraries.current.stamps.filter((stamp) => stamp.id !== id));
      },
      addSavedSignature: async (name: string, dataUrl: string) => {
        const signature: SavedSignature = { id: makeEditorId(), name, dataUrl, createdAt: new Date().toISOString() };
        dispatch({ type: "ADD_SAVED_SIGNATURE", payload: signature });
        await storeSignatures([...libraries.current.signatures, signature]);
      },
      deleteSavedSignature: async (id: string) => {
        dispatch({ type: "DELETE_SAVED_SIGNATURE", payload: id });
        await storeSignatures(libraries.current.signatures.filter((signature) => signature.id !== id));
      },
    };
  }, []);

  const value = useMemo<PdfEditorValue>(() => ({ state, ...operations }), [state, operations]);
  return <PdfEditorContext.Provider value={value}>{children}</PdfEditorContext.Provider>;
}
