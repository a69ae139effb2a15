// The editor's left column: the stamp library, the signature library and the text tool.
import { useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { ImagePlus, PenTool, Stamp, Trash2, Type, Upload } from "lucide-react";
import { Button, Separator } from "../../kit";
import { CropImageDialog } from "./CropImageDialog";
import { signatureFromLibrary, stampFromLibrary, textBoxFromPanel } from "./geometry";
import { usePdfEditor } from "./PdfEditorProvider";
import type { EditorTool, NewOverlay } from "./types";

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function ToolButton({ tool, idle, disabled }: { tool: EditorTool; idle: string; disabled: boolean }) {
  const { state, setActiveTool } = usePdfEditor();
  const isActive = state.activeTool === tool;
  return (
    <Button
      size="sm"
      variant={isActive ? "default" : "outline"}
      className="h-7 px-2"
      disabled={disabled}
      onClick={() => setActiveTool(isActive ? null : tool)}
    >
      {isActive ? "Active" : idle}
    </Button>
  );
}

function SectionHeading({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <h3 className="flex items-center gap-2 text-sm font-semibold [&_svg]:h-4 [&_svg]:w-4">
        {icon}
        {title}
      </h3>
      {children}
    </div>
  );
}

// The hidden chooser and the crop dialog shared by both libraries.
function useImageIntake(defaultName: string, store: (name: string, dataUrl: string) => Promise<void>) {
  const inputRef = useRef<HTMLInputElement>(null);
  const [pendingImage, setPendingImage] = useState<string | null>(null);
  const [cropOpen, setCropOpen] = useState(false);

  const onChosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Emptied at once so that the same file can be chosen twice in a row.
    event.target.value = "";
    if (!file) return;
    try {
      setPendingImage(await readAsDataUrl(file));
      setCropOpen(true);
    } catch (failure) {
      console.error("Failed to read image:", failure);
    }
  };

  const close = () => {
    setCropOpen(false);
    setPendingImage(null);
  };

  const chooser = (
    <input
      ref={inputRef}
      type="file"
      accept="image/png,image/jpeg,image/jpg"
      className="hidden"
      data-part={`${defaultName.toLowerCase()}-chooser`}
      onChange={(event) => void onChosen(event)}
    />
  );
  const dialog = cropOpen ? (
    <CropImageDialog
      open
      imageDataUrl={pendingImage}
      defaultName={defaultName}
      onOpenChange={(open) => {
        if (!open) close();
      }}
      onSave={async (dataUrl, name) => {
        await store(name, dataUrl);
        close();
      }}
    />
  ) : null;
  return { choose: () => inputRef.current?.click(), chooser, dialog };
}

function DeleteEntryButton({ label, onDelete, plain }: { label: string; onDelete: () => void; plain?: boolean }) {
  return (
    <button
      type="button"
      aria-label={label}
      className={
        plain
          ? "hidden h-5 w-5 shrink-0 items-center justify-center rounded text-destructive-text hover:bg-accent group-hover:flex"
          : "absolute right-1 top-1 hidden h-5 w-5 items-center justify-center rounded bg-destructive text-destructive-foreground group-hover:flex"
      }
      onClick={(event) => {
        event.stopPropagation();
        onDelete();
      }}
    >
      <Trash2 className="h-3 w-3" />
    </button>
  );
}

interface LibraryEntry {
  id: string;
  name: string;
}

interface LibraryPanelProps<Entry extends LibraryEntry> {
  part: string;
  icon: ReactNode;
  title: string;
  tool: EditorTool;
  hint: string;
  addIcon: ReactNode;
  addLabel: string;
  defaultName: string;
  emptyText: string;
  entries: Entry[];
  store: (name: string, dataUrl: string) => Promise<void>;
  remove: (id: string) => Promise<void>;
  // The text in front of the failure when the library cannot be stored after a delete.
  removeFailure: string;
  placeOnPage: (entry: Entry, page: number) => NewOverlay;
  entryPart: string;
  listClassName: string;
  entryClassName: string;
  plainDelete?: boolean;
  // The entry's picture and name, inside its clickable frame.
  renderEntry: (entry: Entry) => ReactNode;
}

// What the stamp and signature libraries share: heading with the tool, the upload button
// with its crop dialog, and the list (a click places the entry on the shown page) or its empty text.
function LibraryPanel<Entry extends LibraryEntry>(props: LibraryPanelProps<Entry>) {
  const { state, addOverlay } = usePdfEditor();
  const intake = useImageIntake(props.defaultName, props.store);
  const hasDocument = state.pdfFilePath !== null;
  const isEmpty = props.entries.length === 0;
  return (
    <section className="space-y-3" data-part={props.part}>
      <SectionHeading icon={props.icon} title={props.title}>
        <ToolButton tool={props.tool} idle="Place" disabled={!hasDocument || isEmpty} />
      </SectionHeading>
      <p className="text-xs text-muted-foreground">{props.hint}</p>
      <Button variant="outline" size="sm" className="w-full" onClick={intake.choose}>
        {props.addIcon}
        {props.addLabel}
      </Button>
      {intake.chooser}
      {isEmpty ? (
        <p className="text-center text-xs text-muted-foreground">{props.emptyText}</p>
      ) : (
        <div className={props.listClassName}>
          {props.entries.map((entry) => (
            <div
              key={entry.id}
              data-part={props.entryPart}
              className={props.entryClassName}
              onClick={() => {
                if (hasDocument) addOverlay(props.placeOnPage(entry, state.currentPage));
              }}
            >
              {props.renderEntry(entry)}
              <DeleteEntryButton
                plain={props.plainDelete}
                label={`Delete ${entry.name}`}
                onDelete={() =>
                  void props.remove(entry.id).catch((failure: unknown) => console.error(props.removeFailure, failure))
                }
              />
            </div>
          ))}
        </div>
      )}
      {intake.dialog}
    </section>
  );
}

export function StampsPanel() {
  const { state, addSavedStamp, deleteSavedStamp } = usePdfEditor();
  return (
    <LibraryPanel
      part="stamps-panel"
      icon={<Stamp />}
      title="Stamps & Logos"
      tool="stamp"
      hint="Upload logos or stamps to place on PDFs"
      addIcon={<ImagePlus />}
      addLabel="Add Stamp"
      defaultName="Stamp"
      emptyText="No stamps saved yet"
      entries={state.savedStamps}
      store={addSavedStamp}
      remove={deleteSavedStamp}
      removeFailure="Failed to store the stamps:"
      placeOnPage={stampFromLibrary}
      entryPart="saved-stamp"
      listClassName="grid grid-cols-2 gap-2"
      entryClassName="group relative cursor-pointer rounded-md border border-border bg-background p-1 hover:bg-accent"
      renderEntry={(stamp) => (
        <>
          <img src={stamp.imageDataUrl} alt={stamp.name} className="h-16 w-full object-contain" />
          <p className="truncate text-center text-xs text-muted-foreground">{stamp.name}</p>
        </>
      )}
    />
  );
}

export function SignaturesPanel() {
  const { state, addSavedSignature, deleteSavedSignature } = usePdfEditor();
  return (
    <LibraryPanel
      part="signatures-panel"
      icon={<PenTool />}
      title="Signatures"
      tool="signature"
      hint="Upload a signature image, then crop to extract"
      addIcon={<Upload />}
      addLabel="Upload Signature"
      defaultName="Signature"
      emptyText="No signatures saved yet"
      entries={state.savedSignatures}
      store={addSavedSignature}
      remove={deleteSavedSignature}
      removeFailure="Failed to store the signatures:"
      placeOnPage={signatureFromLibrary}
      entryPart="saved-signature"
      listClassName="space-y-2"
      entryClassName="group flex cursor-pointer items-center gap-2 rounded-md border border-border p-1 hover:bg-accent"
      plainDelete
      renderEntry={(signature) => (
        <>
          <div className="flex h-10 w-24 shrink-0 items-center justify-center rounded bg-white">
            <img src={signature.dataUrl} alt={signature.name} className="max-h-full max-w-full object-contain" />
          </div>
          <span className="min-w-0 flex-1 truncate text-xs">{signature.name}</span>
        </>
      )}
    />
  );
}

export function TextToolPanel() {
  const { state, addOverlay } = usePdfEditor();
  const hasDocument = state.pdfFilePath !== null;
  return (
    <section className="space-y-3" data-part="text-panel">
      <SectionHeading icon={<Type />} title="Text">
        <ToolButton tool="text" idle="Click to Place" disabled={!hasDocument} />
      </SectionHeading>
      <p className="text-xs text-muted-foreground">Click on the PDF to add text, or use the button below</p>
      <Button
        variant="outline"
        size="sm"
        className="w-full"
        disabled={!hasDocument}
        onClick={() => addOverlay(textBoxFromPanel(state.currentPage))}
      >
        <Type />
        Add Text Box
      </Button>
      <p className="text-xs text-muted-foreground">Double-click placed text to edit. Drag to reposition.</p>
    </section>
  );
}

export function EditorSidePanel() {
  return (
    <aside className="w-64 shrink-0 space-y-4 overflow-y-auto border-r border-border bg-sidebar-background p-4">
      <StampsPanel />
      <Separator />
      <SignaturesPanel />
      <Separator />
      <TextToolPanel />
    </aside>
  );
}
