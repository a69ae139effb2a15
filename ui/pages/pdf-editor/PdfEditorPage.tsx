// The page's content arrives with its own change; until then the route shows nothing.
export function PdfEditorPage() {
  return null;
}
