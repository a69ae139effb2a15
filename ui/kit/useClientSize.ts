import { useLayoutEffect, useState, type RefObject } from "react";

export interface ClientSize {
  width: number;
  height: number;
}

// The element's inner size, measured before the first paint and again whenever it changes;
// null until the element is there. The element must be in the page when the caller mounts.
export function useClientSize(ref: RefObject<HTMLElement | null>): ClientSize | null {
  const [size, setSize] = useState<ClientSize | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}
