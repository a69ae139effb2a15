import { FolderOpen, RefreshCw } from "lucide-react";
import { Button } from "../../kit/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../kit/card";
import { Input } from "../../kit/input";
import { mergeClasses } from "../../kit/mergeClasses";
import { BlockLabel, BusyIcon, SettingRow } from "./parts";
import { watchStatusLine, type StatusTone } from "./rules";
import type { SettingsState } from "./useSettingsState";

const TONE_CLASS: Record<StatusTone, string> = {
  success: "text-success-text",
  warning: "text-warning-text",
  muted: "",
};

export function AutoScanCard({ state }: { state: SettingsState }) {
  const { copies, isWatching, busy } = state;
  const status = watchStatusLine(isWatching, copies.autoScanEnabled, copies.autoScanPath);
  return (
    <Card>
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <FolderOpen aria-hidden="true" className="h-5 w-5" />
          Auto-Scan Settings
        </CardTitle>
        <CardDescription>Automatically scan folders for new PDF files on startup</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        <SettingRow
          label="Enable auto-scan on startup"
          description="Scan for new files when the application starts"
          checked={copies.autoScanEnabled}
          onCheckedChange={state.setAutoScanEnabled}
        />
        <div className="space-y-2">
          <BlockLabel>Scan Folder</BlockLabel>
          <div className="flex gap-2">
            <Input
              aria-label="Scan Folder"
              className="flex-1"
              value={copies.autoScanPath}
              placeholder="Select a folder to scan..."
              onChange={(event) => state.setAutoScanPath(event.target.value)}
            />
            <Button variant="outline" onClick={() => void state.browseFolder()}>
              <FolderOpen aria-hidden="true" />
              Browse
            </Button>
          </div>
        </div>
        <SettingRow
          label="Include subfolders"
          description="Recursively scan all subdirectories"
          checked={copies.autoScanRecursive}
          onCheckedChange={state.setAutoScanRecursive}
        />
        <div className="flex flex-wrap items-center gap-4">
          <Button
            variant="secondary"
            disabled={copies.autoScanPath === "" || busy.scan}
            onClick={() => void state.scanNow()}
          >
            <BusyIcon isBusy={busy.scan} icon={RefreshCw} />
            Scan Now
          </Button>
          <div className="text-sm text-muted-foreground" data-testid="watch-status">
            Status: <span className={mergeClasses("font-medium", TONE_CLASS[status.tone])}>{status.text}</span>
          </div>
        </div>
      </CardContent>
    </Card>
  );
}
