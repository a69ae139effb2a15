// The card that frames one chart (its title after its icon) and the band that
// titles a group of them; shared by the Dashboard and the Analytics page.
import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { Card, CardContent, CardHeader, CardTitle } from "../card";

export function SectionHeading({ title }: { title: string }) {
  return (
    <div className="rounded-md bg-muted/50 px-4 py-2">
      <h2 className="text-sm font-medium text-muted-foreground">{title}</h2>
    </div>
  );
}

export function ChartCard({ title, icon: Icon, children }: { title: string; icon: LucideIcon; children: ReactNode }) {
  return (
    <Card>
      <CardHeader className="pb-2">
        <CardTitle className="flex items-center gap-2 text-base">
          <Icon className="size-4 text-muted-foreground" aria-hidden="true" />
          {title}
        </CardTitle>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}

