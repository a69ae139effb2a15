import { lazy } from "react";
import { Route, Routes } from "react-router";
import { AboutPage } from "../pages/about/AboutPage";
import { DashboardPage } from "../pages/dashboard/DashboardPage";
import { PdfImportProvider } from "../pages/import/pdfRun";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { AppLayout } from "./AppLayout";

// The pages that the first screen does not show come in their own scripts, loaded on first use
// (AppLayout shows the spinner meanwhile), so the start evaluates only what it shows.
const ImportPage = lazy(() => import("../pages/import/ImportPage").then((page) => ({ default: page.ImportPage })));
const DatabasePage = lazy(() =>
  import("../pages/database/DatabasePage").then((page) => ({ default: page.DatabasePage })),
);
const PdfEditorPage = lazy(() =>
  import("../pages/pdf-editor/PdfEditorPage").then((page) => ({ default: page.PdfEditorPage })),
);
const AnalyticsPage = lazy(() =>
  import("../pages/analytics/AnalyticsPage").then((page) => ({ default: page.AnalyticsPage })),
);

// Paths match without regard to case. There is deliberately no catch-all and no
// redirect: an unknown path shows no layout at all. The PDF import's queue and run are held
// here, above the pages, so that a run goes on while another page is shown.
export function AppRoutes() {
  return (
    <PdfImportProvider>
      <Routes>
        <Route path="/" element={<AppLayout />}>
          <Route index element={<DashboardPage />} />
          <Route path="import" element={<ImportPage />} />
          <Route path="database" element={<DatabasePage />} />
          <Route path="pdf-editor" element={<PdfEditorPage />} />
          <Route path="analytics" element={<AnalyticsPage />} />
          <Route path="settings" element={<SettingsPage />} />
          <Route path="about" element={<AboutPage />} />
        </Route>
      </Routes>
    </PdfImportProvider>
  );
}
