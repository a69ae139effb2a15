// The right-hand panels of the Database page: one record's details, the
// multi-selection, or the prompt. Actions come in as callbacks from the page.

import type { ReactNode } from "react";
import {
  CircleCheck,
  CircleX,
  FileDown,
  FileSpreadsheet,
  FolderDown,
  LoaderCircle,
  Trash2,
} from "lucide-react";
import type { RecordView } from "../../client/api";
import {
  Badge,
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  Checkbox,
  ScrollArea,
  Separator,
} from "../../kit";
import type { ExportFormat } from "./databaseRules";
import { LIST_FOCUS_CLASS, useRowWindow } from "./rowWindow";

export interface PanelActions {
  exporting: boolean;
  deleting: boolean;
  showDelete: boolean;
  onExport: (format: ExportFormat) => void;
  onDelete: () => void;
}

function Row({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="flex justify-between gap-4 text-sm">
      <span className="shrink-0 text-muted-foreground">{label}</span>
      <span className="min-w-0 text-right text-foreground">{value}</span>
    </div>
  );
}

function InfoCard({ title, rows }: { title: string; rows: readonly [string, ReactNode][] }) {
  return (
    <Card>
      <CardHeader className="pb-2 pt-4">
        <CardTitle className="text-sm">{title}</CardTitle>
      </CardHeader>
      <CardContent className="space-y-2 pb-4">
        {rows.map(([label, value]) => (
          <Row key={label} label={label} value={value} />
        ))}
      </CardContent>
    </Card>
  );
}

function Spinning({ busy, icon }: { busy: boolean; icon: ReactNode }) {
  return busy ? <LoaderCircle className="animate-spin" /> : <>{icon}</>;
}

// Export buttons share one busy flag, the delete button the other.
function PanelFooter({
  actions,
  pdfIcon,
  labels,
}: {
  actions: PanelActions;
  pdfIcon: ReactNode;
  labels: { pdf: string; csv: string; xlsx: string; remove: string };
}) {
  const { exporting, deleting } = actions;
  return (
    <div className="space-y-2 border-t p-4">
      <Button className="w-full" disabled={exporting} onClick={() => actions.onExport("pdf")}>
        <Spinning busy={exporting} icon={pdfIcon} />
        {labels.pdf}
      </Button>
      <div className="flex gap-2">
        <Button className="flex-1" variant="secondary" disabled={exporting} onClick={() => actions.onExport("csv")}>
          <FileDown />
          {labels.csv}
        </Button>
        <Button className="flex-1" variant="secondary" disabled={exporting} onClick={() => actions.onExport("xlsx")}>
          <FileSpreadsheet />
          {labels.xlsx}
        </Button>
      </div>
      {actions.showDelete && (
        <Button className="w-full" variant="destructive" disabled={deleting} onClick={actions.onDelete}>
          <Spinning busy={deleting} icon={<Trash2 />} />
          {labels.remove}
        </Button>
      )}
    </div>
  );
}

export function RecordDetailPanel({ record, actions }: { record: RecordView; actions: PanelActions }) {
  return (
    <div className="flex h-full flex-col wrap-anywhere" data-testid="detail-panel">
      <div className="border-b p-4">
        <h2 className="truncate text-lg font-semibold text-foreground">
          {record.lastName}, {record.firstName}
        </h2>
        <p className="text-sm text-muted-foreground">ID: {record.id}</p>
      </div>
      <ScrollArea className="min-h-0 flex-1">
        <div className="space-y-4 p-4">
          <InfoCard
            title="Personal Information"
            rows={[
              ["ID Number", record.id],
              ["Name", `${record.firstName} ${record.lastName}`],
              ["Company", record.company],
              ["Location", record.location],
            ]}
          />
          <InfoCard
            title="Test Information"
            rows={[
              ["Test Date", record.testDate],
              ["Test Time", record.testTime],
              ["Operator", record.fitTestOperator],
              ["Due Date", record.dueDate],
              ["Protocol", record.protocol],
              ["Pass Level", record.passLevel],
              ["PortaCount S/N", record.portacountSn],
              ["N95 Companion", record.n95Companion],
            ]}
          />
          <InfoCard
            title="Respirator & Equipment"
            rows={[
              ["Type", record.respirator],
              ["Manufacturer", record.manufacturer],
              ["Model", record.model],
              ["Style", record.style],
              ["Size", record.size],
              ["Approval", record.approvalNumber],
              ["Efficiency <99%", record.efficiency99Percent],
              ["Filter", record.filter],
              ["Glasses", record.glasses],
              ["Head Wear", record.headWear],
            ]}
          />
          <Card>
            <CardHeader className="pb-2 pt-4">
              <CardTitle className="text-sm">Exercise Results</CardTitle>
            </CardHeader>
            <CardContent className="space-y-2 pb-4">
              {record.exercises.map((exercise, index) => (
                <div key={index} className="flex items-center justify-between text-sm" data-testid="exercise-row">
                  <span className="text-muted-foreground">{exercise.name}</span>
                  <span className="flex items-center gap-2">
                    <span className="font-mono">{exercise.fitFactor}</span>
                    {exercise.pass ? (
                      <CircleCheck aria-label="pass" className="h-4 w-4 text-success-text" />
                    ) : (
                      <CircleX aria-label="fail" className="h-4 w-4 text-destructive-text" />
                    )}
                  </span>
                </div>
              ))}
              <Separator className="my-2" />
              <div className="flex items-center justify-between text-sm font-medium">
                <span>Overall Fit Factor</span>
                <span className="flex items-center gap-2">
                  <span className="font-mono text-lg">{record.overallFitFactor}</span>
                  <Badge variant={record.overallPass ? "success" : "destructive"}>
                    {record.overallPass ? "PASS" : "FAIL"}
                  </Badge>
                </span>
              </div>
            </CardContent>
          </Card>
          {record.notes !== "" && (
            <Card>
              <CardHeader className="pb-2 pt-4">
                <CardTitle className="text-sm">Notes</CardTitle>
              </CardHeader>
              <CardContent className="pb-4">
                <p className="whitespace-pre-wrap text-sm text-muted-foreground">{record.notes}</p>
              </CardContent>
            </Card>
          )}
        </div>
      </ScrollArea>
      <PanelFooter
        actions={actions}
        pdfIcon={<FileDown />}
        labels={{ pdf: "Export to PDF", csv: "CSV", xlsx: "Excel", remove: "Delete Record" }}
      />
    </div>
  );
}

// A box of the selection list is 62 px high, 8 px from the next, inside 16 px of spacing.
const BOX_HEIGHT_PX = 62;
const BOX_PITCH_PX = 70;
const LIST_SPACING_PX = 16;

// The selection may hold every loaded record: only the boxes in view and a margin are in the page.
function SelectedList({ records, onUntick }: { records: readonly RecordView[]; onUntick: (dbId: number) => void }) {
  const { virtualizer, onFocus, onBlur, scrollProps } = useRowWindow(records.length, BOX_PITCH_PX);
  return (
    <ScrollArea {...scrollProps} className={`min-h-0 flex-1 ${LIST_FOCUS_CLASS}`} data-testid="selected-list">
      <div
        className="relative mx-4"
        style={{ height: `${Math.max(0, virtualizer.getTotalSize() - (BOX_PITCH_PX - BOX_HEIGHT_PX)) + 2 * LIST_SPACING_PX}px` }}
        onFocus={onFocus}
        onBlur={onBlur}
      >
        {virtualizer.getVirtualItems().map(({ index, start }) => {
          const record = records[index];
          return (
            <div
              key={record.dbId}
              data-index={index}
              style={{ transform: `translateY(${start + LIST_SPACING_PX}px)`, height: `${BOX_HEIGHT_PX}px` }}
              className="absolute inset-x-0 top-0 flex items-center gap-3 rounded-md border bg-muted/30 p-3"
            >
              <Checkbox
                aria-label={`Unselect ${record.lastName}, ${record.firstName}`}
                checked
                onCheckedChange={() => onUntick(record.dbId)}
              />
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm font-medium">
                  {record.lastName}_{record.firstName}_{record.testDate}
                </p>
                <p className="truncate text-xs text-muted-foreground">{record.company}</p>
              </div>
              <Badge variant={record.overallPass ? "success" : "destructive"}>{record.overallPass ? "Pass" : "Fail"}</Badge>
            </div>
          );
        })}
      </div>
    </ScrollArea>
  );
}

export function MultiSelectionPanel({
  count,
  records,
  onUntick,
  actions,
}: {
  count: number;
  records: readonly RecordView[];
  onUntick: (dbId: number) => void;
  actions: PanelActions;
}) {
  return (
    <div className="flex h-full flex-col wrap-anywhere" data-testid="multi-panel">
      <div className="border-b p-4">
        <h2 className="text-lg font-semibold text-foreground">{count} Records Selected</h2>
        <p className="text-sm text-muted-foreground">Select records to export or delete</p>
      </div>
      <SelectedList records={records} onUntick={onUntick} />
      <PanelFooter
        actions={actions}
        pdfIcon={<FolderDown />}
        labels={{ pdf: `Export PDF (${count})`, csv: `CSV (${count})`, xlsx: `Excel (${count})`, remove: `Delete (${count})` }}
      />
    </div>
  );
}

export function PanelPrompt() {
  return (
    <div className="flex h-full items-center justify-center p-4 text-sm text-muted-foreground">
      Select a record to view details
    </div>
  );
}
