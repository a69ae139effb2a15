// The editor's one state record and the pure function that applies each action to it.
import type { Overlay, PdfEditorAction, PdfEditorState } from "./types";

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 3;
export const ZOOM_STEP = 0.25;

export const STAMPS_KEY = "pdfEditor_stamps";
export const SIGNATURES_KEY = "pdfEditor_signatures";

export const initialPdfEditorState: PdfEditorState = {
  pdfFilePath: null,
  pdfFileName: null,
  totalPages: 0,
  currentPage: 1,
  zoom: 1,
  zoomMode: "fit-page",
  overlays: [],
  selectedOverlayId: null,
  activeTool: null,
  savedStamps: [],
  savedSignatures: [],
  isDirty: false,
  isLoading: false,
};

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function clampZoom(zoom: number): number {
  return clamp(zoom, MIN_ZOOM, MAX_ZOOM);
}

// Steps add to the current value (a fitted 0.83 goes to 1.08), never snap to a grid.
export function zoomedIn(zoom: number): number {
  return Math.min(MAX_ZOOM, zoom + ZOOM_STEP);
}

export function zoomedOut(zoom: number): number {
  return Math.max(MIN_ZOOM, zoom - ZOOM_STEP);
}

// Milliseconds since the epoch, a hyphen, and up to nine base-36 digits of a random fraction.
export function makeEditorId(now: number = Date.now(), random: number = Math.random()): string {
  return `${now}-${random.toString(36).slice(2, 11)}`;
}

export function pdfEditorReducer(state: PdfEditorState, action: PdfEditorAction): PdfEditorState {
  switch (action.type) {
    case "LOAD_PDF":
      return {
        ...state,
        pdfFilePath: action.payload.filePath,
        pdfFileName: action.payload.fileName,
        totalPages: action.payload.totalPages,
        currentPage: 1,
        overlays: [],
        selectedOverlayId: null,
        isDirty: false,
        isLoading: false,
      };
    case "CLOSE_PDF":
      return {
        ...state,
        pdfFilePath: null,
        pdfFileName: null,
        totalPages: 0,
        currentPage: 1,
        overlays: [],
        selectedOverlayId: null,
        isDirty: false,
      };
    case "SET_PAGE": {
      const last = state.totalPages > 0 ? state.totalPages : 1;
      return { ...state, currentPage: clamp(action.payload, 1, last), selectedOverlayId: null };
    }
    case "SET_ZOOM":
      return { ...state, zoom: action.payload, zoomMode: "custom" };
    case "SET_ZOOM_MODE":
      return { ...state, zoomMode: action.payload };
    case "ADD_OVERLAY":
      return {
        ...state,
        overlays: [...state.overlays, action.payload],
        selectedOverlayId: action.payload.id,
        isDirty: true,
      };
    case "UPDATE_OVERLAY":
      return {
        ...state,
        overlays: state.overlays.map((overlay) =>
          overlay.id === action.payload.id ? ({ ...overlay, ...action.payload.updates } as Overlay) : overlay,
        ),
        isDirty: true,
      };
    case "DELETE_OVERLAY":
      return {
        ...state,
        overlays: state.overlays.filter((overlay) => overlay.id !== action.payload),
        selectedOverlayId: state.selectedOverlayId === action.payload ? null : state.selectedOverlayId,
        isDirty: true,
      };
    case "SELECT_OVERLAY":
      return {
        ...state,
        selectedOverlayId: action.payload,
        activeTool: action.payload !== null ? null : state.activeTool,
      };
    case "SET_ACTIVE_TOOL":
      return { ...state, activeTool: action.payload, selectedOverlayId: null };
    case "SET_SAVED_STAMPS":
      return { ...state, savedStamps: action.payload };
    case "ADD_SAVED_STAMP":
      return { ...state, savedStamps: [...state.savedStamps, action.payload] };
    case "DELETE_SAVED_STAMP":
      return { ...state, savedStamps: state.savedStamps.filter((stamp) => stamp.id !== action.payload) };
    case "SET_SAVED_SIGNATURES":
      return { ...state, savedSignatures: action.payload };
    case "ADD_SAVED_SIGNATURE":
      return { ...state, savedSignatures: [...state.savedSignatures, action.payload] };
    case "DELETE_SAVED_SIGNATURE":
      return {
        ...state,
        savedSignatures: state.savedSignatures.filter((signature) => signature.id !== action.payload),
      };
    case "SET_LOADING":
      return { ...state, isLoading: action.payload };
    case "SET_DIRTY":
      return { ...state, isDirty: action.payload };
    default:
      return state;
  }
}
