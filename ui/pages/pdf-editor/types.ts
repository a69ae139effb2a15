// The PDF editor's state record, its overlays and its two libraries.

export type OverlayType = "stamp" | "signature" | "text";
export type EditorTool = OverlayType;
export type ZoomMode = "fit-page" | "fit-width" | "custom";

// Per cent of the page, origin top-left, y growing downwards; independent of zoom.
export interface OverlayPosition {
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number;
  page: number;
}

interface OverlayBase {
  id: string;
  position: OverlayPosition;
  createdAt: string;
}

export interface StampOverlay extends OverlayBase {
  type: "stamp";
  imageUrl: string;
  name: string;
}

export interface SignatureOverlay extends OverlayBase {
  type: "signature";
  dataUrl: string;
  name: string;
}

export interface TextOverlay extends OverlayBase {
  type: "text";
  content: string;
  fontSize: number;
  fontFamily: string;
  color: string;
  bold: boolean;
  italic: boolean;
}

export type Overlay = StampOverlay | SignatureOverlay | TextOverlay;

// An overlay as a caller hands it to addOverlay: the provider adds id and createdAt.
export type NewOverlay =
  | Omit<StampOverlay, "id" | "createdAt">
  | Omit<SignatureOverlay, "id" | "createdAt">
  | Omit<TextOverlay, "id" | "createdAt">;

// Any subset of an overlay's fields; `position` replaces the whole position.
export type OverlayUpdate = Partial<Omit<StampOverlay, "type">> &
  Partial<Omit<SignatureOverlay, "type">> &
  Partial<Omit<TextOverlay, "type">>;

export interface SavedStamp {
  id: string;
  name: string;
  imageDataUrl: string;
  createdAt: string;
}

export interface SavedSignature {
  id: string;
  name: string;
  dataUrl: string;
  createdAt: string;
}

export interface PdfEditorState {
  pdfFilePath: string | null;
  pdfFileName: string | null;
  totalPages: number;
  currentPage: number;
  zoom: number;
  zoomMode: ZoomMode;
  overlays: Overlay[];
  selectedOverlayId: string | null;
  activeTool: EditorTool | null;
  savedStamps: SavedStamp[];
  savedSignatures: SavedSignature[];
  isDirty: boolean;
  isLoading: boolean;
}

export type PdfEditorAction =
  | { type: "LOAD_PDF"; payload: { filePath: string; fileName: string; totalPages: number } }
  | { type: "CLOSE_PDF" }
  | { type: "SET_PAGE"; payload: number }
  | { type: "SET_ZOOM"; payload: number }
  | { type: "SET_ZOOM_MODE"; payload: ZoomMode }
  | { type: "ADD_OVERLAY"; payload: Overlay }
  | { type: "UPDATE_OVERLAY"; payload: { id: string; updates: OverlayUpdate } }
  | { type: "DELETE_OVERLAY"; payload: string }
  | { type: "SELECT_OVERLAY"; payload: string | null }
  | { type: "SET_ACTIVE_TOOL"; payload: EditorTool | null }
  | { type: "SET_SAVED_STAMPS"; payload: SavedStamp[] }
  | { type: "ADD_SAVED_STAMP"; payload: SavedStamp }
  | { type: "DELETE_SAVED_STAMP"; payload: string }
  | { type: "SET_SAVED_SIGNATURES"; payload: SavedSignature[] }
  | { type: "ADD_SAVED_SIGNATURE"; payload: SavedSignature }
  | { type: "DELETE_SAVED_SIGNATURE"; payload: string }
  | { type: "SET_LOADING"; payload: boolean }
  | { type: "SET_DIRTY"; payload: boolean };
