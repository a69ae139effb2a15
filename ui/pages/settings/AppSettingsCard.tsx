import { Fragment } from "react";
import { Monitor, Moon, Sun } from "lucide-react";
import { Button } from "../../kit/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../kit/card";
import { Separator } from "../../kit/layout";
import { useTheme, type Theme } from "../../kit/theme";
import { BlockLabel, SettingRow } from "./parts";
import type { PreferenceField, SettingsState } from "./useSettingsState";

const THEME_BUTTONS: readonly { theme: Theme; label: string; icon: typeof Moon }[] = [
  { theme: "dark", label: "Dark", icon: Moon },
  { theme: "light", label: "Light", icon: Sun },
  { theme: "system", label: "System", icon: Monitor },
];

const PREFERENCE_ROWS: readonly { field: PreferenceField; label: string; description: string }[] = [
  {
    field: "showDeleteButton",
    label: "Show Delete Button",
    description: "Display the delete record button in the database detail panel",
  },
  { field: "showAnalytics", label: "Show Analytics", description: "Display the Analytics page in the sidebar navigation" },
  {
    field: "allowDatabaseEdits",
    label: "Allow Database Edits",
    description: "Enable editing of records directly in the database view",
  },
];

export function AppSettingsCard({ state }: { state: SettingsState }) {
  const { theme, setTheme } = useTheme();
  const { copies, setPreference } = state;
  return (
    <Card>
      <CardHeader>
        <CardTitle>App Settings</CardTitle>
        <CardDescription>Customize application behavior and appearance</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        <div className="space-y-2">
          <BlockLabel>Theme</BlockLabel>
          <div className="flex flex-wrap gap-2">
            {THEME_BUTTONS.map(({ theme: value, label, icon: Icon }) => (
              <Button
                key={value}
                size="sm"
                variant={theme === value ? "default" : "outline"}
                aria-pressed={theme === value}
                onClick={() => setTheme(value)}
              >
                <Icon aria-hidden="true" />
                {label}
              </Button>
            ))}
          </div>
        </div>
        {PREFERENCE_ROWS.map(({ field, label, description }) => (
          <Fragment key={field}>
            <Separator />
            <SettingRow
              label={label}
              description={description}
              checked={copies[field]}
              onCheckedChange={(on) => setPreference(field, on)}
            />
          </Fragment>
        ))}
      </CardContent>
    </Card>
  );
}
