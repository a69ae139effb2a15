// The turning loader that stands in for a part still on its way.
import { LoaderCircle } from "lucide-react";
import { mergeClasses } from "./mergeClasses";

export function Spinner({ className }: { className?: string }) {
  return <LoaderCircle className={mergeClasses("size-6 animate-spin text-muted-foreground", className)} aria-label="Loading" />;
}
