import { Route, Routes } from "react-router";
import { AboutPage } from "../pages/about/AboutPage";
import { AnalyticsPage } from "../pages/analytics/AnalyticsPage";
import { DashboardPage } from "../pages/dashboard/DashboardPage";
import { DatabasePage } from "../pages/database/DatabasePage";
import { ImportPage } from "../pages/import/ImportPage";
import { PdfEditorPage } from "../pages/pdf-editor/PdfEditorPage";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { AppLayout } from "./AppLayout";

// Paths match without regard to case. There is deliberately no catch-all and no
// redirect: an unknown path shows no layout at all.
export function AppRoutes() {
  return (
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
  );
}
