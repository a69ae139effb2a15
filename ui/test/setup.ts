import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { Blob as NodeBlob } from "node:buffer";
import { afterEach, vi } from "vitest";

// fetch and Response here are Node's, and so are the Blobs they make: jsdom's own Blob can
// neither read nor join those, as a browser's one Blob type does.
globalThis.Blob = NodeBlob as unknown as typeof Blob;

// findBy… and waitFor give up after 1 s by default: enough on a quiet machine, not beside the
// browser tests on two cores. A longer limit only ends a failing wait later.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});
