import { Download, Trash2, Upload } from "lucide-react";
import { Button } from "../../kit/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../kit/card";
import { Separator } from "../../kit/layout";
import { Spinner } from "../../kit/spinner";
import { BusyIcon } from "./parts";
import type { SettingsState } from "./useSettingsState";

export function DatabaseCard({ state }: { state: SettingsState }) {
  const { busy } = state;
  return (
    <Card>
      <CardHeader>
        <CardTitle>Database Management</CardTitle>
        <CardDescription>Import, export, and manage your database</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        <div className="flex flex-wrap gap-2">
          <Button variant="secondary" disabled={busy.importCsv} onClick={() => void state.importCsv()}>
            <BusyIcon isBusy={busy.importCsv} icon={Upload} />
            Import CSV
          </Button>
          <Button variant="outline" disabled={busy.exportCsv} onClick={() => void state.exportRecords("csv")}>
            <BusyIcon isBusy={busy.exportCsv} icon={Download} />
            Export CSV
          </Button>
          <Button variant="outline" disabled={busy.exportExcel} onClick={() => void state.exportRecords("xlsx")}>
            <BusyIcon isBusy={busy.exportExcel} icon={Download} />
            Export Excel
          </Button>
        </div>
        <Separator />
        <div className="space-y-2">
          <Button variant="destructive" disabled={busy.clear} onClick={() => void state.clearDatabase()}>
            {busy.clear ? <Spinner /> : <Trash2 aria-hidden="true" />}
            {busy.clear ? "Clearing..." : "Clear Database"}
          </Button>
          <p className="text-sm text-muted-foreground">Warning: This will permanently delete all records.</p>
        </div>
      </CardContent>
    </Card>
  );
}
