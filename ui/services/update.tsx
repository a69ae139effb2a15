// UpdateProvider: the update flow's shared state. Until the updater flow is
// wired in, it offers the no-update state, so the sidebar shows no update
// button and no hint, and its operations change nothing.

import { createContext, useContext, useState, type ReactNode } from "react";

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}

export interface UpdateValue {
  updateAvailable: boolean;
  updateInfo: UpdateInfo | null;
  isChecking: boolean;
  isDownloading: boolean;
  downloadProgress: number;
  downloadComplete: boolean;
  error: string | null;
  showUpdateModal: boolean;
  checkForUpdates: (force?: boolean) => Promise<void>;
  installUpdate: () => Promise<void>;
  dismissUpdate: () => void;
  setShowUpdateModal: (show: boolean) => void;
}

const UpdateContext = createContext<UpdateValue | null>(null);

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [showUpdateModal, setShowUpdateModal] = useState(false);
  const value: UpdateValue = {
    updateAvailable: false,
    updateInfo: null,
    isChecking: false,
    isDownloading: false,
    downloadProgress: 0,
    downloadComplete: false,
    error: null,
    showUpdateModal,
    checkForUpdates: async () => {},
    installUpdate: async () => {},
    dismissUpdate: () => setShowUpdateModal(false),
    setShowUpdateModal,
  };
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdate(): UpdateValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("useUpdate must be used within an UpdateProvider");
  return value;
}

// The dialog that offers a downloaded update; nothing to offer yet.
export function UpdateDialog(_props: { open: boolean; onClose: () => void }) {
  return null;
}
