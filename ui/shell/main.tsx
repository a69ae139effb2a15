import { createRoot } from "react-dom/client";
import { installEventHook } from "../client/events";
import "../kit/styles.css";
import { App } from "./App";

// The native side may deliver an event before any listener exists; the hook
// must be there from the first moment.
installEventHook();

createRoot(document.getElementById("root")!).render(<App />);
