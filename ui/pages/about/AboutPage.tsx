import { Card, CardContent, CardHeader, CardTitle } from "../../kit/card";

const ABOUT_TEXT =
  "Sealbook is an all-in-one business management platform for face fit testers. It provides tools for importing PDF test results, organizing records in a searchable database, analytics and insights, and cloud backup with multi-device sync for seamless data management across all your devices. All your data is securely stored and accessible from any device with internet access..";

const FEATURE_GROUPS: readonly { heading: string; items: readonly string[] }[] = [
  {
    heading: "Core",
    items: [
      "Single and bulk PDF import with auto-scan folder monitoring and automatic processing",
      "Searchable database with advanced filtering, multi-select and batch operations",
      "Theme system (Light/Dark/System)",
      "Export to Excel, CSV or back to original PDF format with batch options",
      "PortaCount Database import (8030/8040) with automatic field mapping",
    ],
  },
  {
    heading: "Analytics & Insights",
    items: ["Dashboard with interactive charts", "Pass rate and performance analytics", "Due date calendar heatmap"],
  },
  {
    heading: "Cloud Features",
    items: [
      "Secure multi-device database synchronization across platforms and devices",
      "Cloud backup (manual & scheduled) with restore functionality",
      "Automatic updates",
    ],
  },
];

export function AboutPage() {
  return (
    <div className="max-w-2xl space-y-6 p-6">
      <div className="space-y-2 text-center">
        <div className="mx-auto mb-4 flex h-20 w-20 items-center justify-center rounded-2xl bg-primary/10">
          <span className="text-4xl font-bold text-primary">SBK</span>
        </div>
        <h1 className="text-2xl font-bold text-foreground">Sealbook</h1>
        <p className="text-muted-foreground">Respirator fit-test record management</p>
      </div>

      <Card>
        <CardHeader>
          <CardTitle className="text-lg">About</CardTitle>
        </CardHeader>
        <CardContent className="text-sm text-muted-foreground">
          <p>{ABOUT_TEXT}</p>
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle className="text-lg">Features</CardTitle>
        </CardHeader>
        <CardContent className="space-y-4">
          {FEATURE_GROUPS.map((group) => (
            <div key={group.heading}>
              <h3 className="mb-2 text-sm font-medium text-foreground">{group.heading}</h3>
              <ul className="space-y-1 text-sm text-muted-foreground">
                {group.items.map((item) => (
                  <li key={item} className="flex items-start gap-2">
                    <span className="text-primary">•</span>
                    <span>{item}</span>
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </CardContent>
      </Card>
    </div>
  );
}
