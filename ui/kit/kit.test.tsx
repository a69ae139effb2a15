import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Badge, badgeVariants } from "./badge";
import { Button, buttonVariants } from "./button";
import { DateField } from "./dateField";
import { Dialog, DialogContent } from "./dialog";
import { mergeClasses } from "./mergeClasses";
import { Progress, progressPercent } from "./progress";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "./select";
import { LoadingBlock, Spinner } from "./spinner";
import { Checkbox, Switch } from "./toggles";
import { useDebounce } from "./useDebounce";

describe("mergeClasses", () => {
  it.each([
    [["px-2 py-1", "px-4"], "py-1 px-4"],
    [["bg-primary", "bg-destructive"], "bg-destructive"],
    [["hover:bg-accent", "bg-card", "hover:bg-muted"], "bg-card hover:bg-muted"],
    [["text-sm", "md:text-base", "text-lg"], "md:text-base text-lg"],
    [["h-9", false, null, undefined, "", "w-full"], "h-9 w-full"],
    [[["a", ["b"]], { c: true, d: false }], "a b c"],
    [["text-sm text-muted-foreground", "text-foreground"], "text-sm text-foreground"],
  ])("merges %j into %j", (values, expected) => {
    expect(mergeClasses(...(values as Parameters<typeof mergeClasses>))).toBe(expected);
  });

  it("lets a caller's class beat a component's class", () => {
    render(<Button className="h-12">Go</Button>);
    const classes = screen.getByRole("button").className.split(" ");
    expect(classes).toContain("h-12");
    expect(classes).not.toContain("h-9");
  });
});

describe("variant tables", () => {
  it("fills a left-out axis with its default", () => {
    expect(buttonVariants()).toBe(buttonVariants({ variant: "default", size: "default" }));
    expect(buttonVariants({ size: "sm" })).toContain("bg-primary");
    expect(buttonVariants({ variant: "outline", size: "icon" })).toContain("w-9");
    expect(badgeVariants({ variant: "success" })).toContain("bg-success/20");
  });

  it("passes further attributes through", () => {
    render(<Badge data-state="x" variant="warning">W</Badge>);
    expect(screen.getByText("W")).toHaveAttribute("data-state", "x");
  });
});

describe("Progress", () => {
  it.each([
    [50, 100, 50],
    [150, 100, 100],
    [-5, 100, 0],
    [1, 4, 25],
    [0, 0, 0],
    [3, 0, 100],
  ])("value %d of %d shows %d%%", (value, max, percent) => {
    expect(progressPercent(value, max)).toBe(percent);
    const { container, unmount } = render(<Progress value={value} max={max} />);
    const bar = container.querySelector("[data-part=indicator]") as HTMLElement;
    expect(bar.style.width).toBe(`${percent}%`);
    unmount();
  });

  it("reports its range to assistive technology", () => {
    render(<Progress value={30} />);
    const bar = screen.getByRole("progressbar");
    expect(bar).toHaveAttribute("aria-valuemin", "0");
    expect(bar).toHaveAttribute("aria-valuemax", "100");
    expect(bar).toHaveAttribute("aria-valuenow", "30");
  });
});

describe("Spinner and LoadingBlock", () => {
  it("a labelled spinner is a status that says what it is; a bare one is hidden from screen readers", () => {
    render(
      <>
        <Spinner label="Loading" className="size-8" />
        <Spinner />
      </>,
    );
    const [labelled, bare] = screen.getAllByTestId("spinner");
    expect(screen.getByRole("status", { name: "Loading" })).toBe(labelled);
    expect(labelled.getAttribute("class")).toContain("size-8");
    expect(labelled.getAttribute("class")).not.toContain("h-4");
    expect(bare.getAttribute("aria-hidden")).toBe("true");
    expect(bare.getAttribute("role")).toBeNull();
  });

  // WebKitGTK under load paints a box that a CSS animation turns seconds late, on a layer of
  // its own: the turn is drawn inside the picture, so the spinner shows in the first frame.
  it("turns its drawing, not its box", () => {
    render(<Spinner label="Loading" className="size-8" />);
    const spinner = screen.getByRole("status", { name: "Loading" });
    expect(spinner.getAttribute("class")).not.toMatch(/\banimate-/);
    const turn = spinner.querySelector("animateTransform");
    expect(turn?.getAttribute("type")).toBe("rotate");
    expect(turn?.getAttribute("repeatCount")).toBe("indefinite");
    expect(turn?.parentElement?.tagName).toBe("path");
  });

  it("the loading block holds one labelled spinner", () => {
    render(<LoadingBlock />);
    expect(screen.getByTestId("loading")).toContainElement(screen.getByRole("status", { name: "Loading" }));
  });
});

describe("useDebounce", () => {
  it("starts equal, follows after the quiet period, and restarts on each change", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ value, delay }) => useDebounce(value, delay), {
      initialProps: { value: "a", delay: 300 },
    });
    expect(result.current).toBe("a");
    rerender({ value: "ab", delay: 300 });
    act(() => vi.advanceTimersByTime(200));
    rerender({ value: "abc", delay: 300 });
    act(() => vi.advanceTimersByTime(200));
    expect(result.current).toBe("a");
    act(() => vi.advanceTimersByTime(100));
    expect(result.current).toBe("abc");
    rerender({ value: "abc", delay: 50 });
    rerender({ value: "x", delay: 50 });
    act(() => vi.advanceTimersByTime(50));
    expect(result.current).toBe("x");
    vi.useRealTimers();
  });

  it("drops a pending timer when its user goes away", () => {
    vi.useFakeTimers();
    const clear = vi.spyOn(window, "clearTimeout");
    const { rerender, unmount } = renderHook(({ value }) => useDebounce(value, 300), { initialProps: { value: 1 } });
    rerender({ value: 2 });
    clear.mockClear();
    unmount();
    expect(clear).toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });
});

describe("Select", () => {
  function renderSelect(onValueChange = vi.fn(), disabled = false) {
    const behind = vi.fn();
    render(
      <div>
        <button onClick={behind}>behind</button>
        <Select value="dark" onValueChange={onValueChange} disabled={disabled}>
          <SelectTrigger>
            <SelectValue>Dark</SelectValue>
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="dark">Dark</SelectItem>
            <SelectItem value="light">Light</SelectItem>
          </SelectContent>
        </Select>
      </div>,
    );
    return { onValueChange, behind };
  }

  it("opens, calls back with the chosen value (also the current one), and closes", () => {
    const { onValueChange } = renderSelect();
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /dark/i }));
    fireEvent.click(screen.getByRole("option", { name: "Light" }));
    expect(onValueChange).toHaveBeenLastCalledWith("light");
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /dark/i }));
    fireEvent.click(screen.getByRole("option", { name: "Dark" }));
    expect(onValueChange).toHaveBeenLastCalledWith("dark");
  });

  it("closes on a click outside without pressing what lay under it", () => {
    const { behind } = renderSelect();
    fireEvent.click(screen.getByRole("button", { name: /dark/i }));
    const layer = document.querySelector("[data-part=select-layer]") as HTMLElement;
    fireEvent.click(layer);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(behind).not.toHaveBeenCalled();
  });

  it("stays closed while disabled", () => {
    renderSelect(vi.fn(), true);
    fireEvent.click(screen.getByRole("button", { name: /dark/i }));
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("refuses a part outside a Select", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<SelectItem value="x">x</SelectItem>)).toThrow("SelectItem must be used within Select");
    expect(() => render(<SelectTrigger />)).toThrow("SelectTrigger must be used within Select");
    expect(() => render(<SelectContent />)).toThrow("SelectContent must be used within Select");
  });
});

describe("Dialog", () => {
  it("closes from the backdrop but not from inside the content", () => {
    const onOpenChange = vi.fn();
    render(
      <Dialog open onOpenChange={onOpenChange}>
        <DialogContent>inside</DialogContent>
      </Dialog>,
    );
    fireEvent.click(screen.getByText("inside"));
    expect(onOpenChange).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector("[data-part=dialog-backdrop]") as HTMLElement);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("shows nothing while closed", () => {
    render(
      <Dialog open={false}>
        <DialogContent>inside</DialogContent>
      </Dialog>,
    );
    expect(screen.queryByText("inside")).toBeNull();
  });
});

describe("Checkbox and Switch", () => {
  // An empty box would sit on the text baseline 2 px lower than one with its mark, and move
  // its line when ticked: the mark is there in both states.
  it("the Checkbox keeps its mark in the page in both states, visible only when ticked", () => {
    const { rerender, container } = render(<Checkbox checked={false} aria-label="box" />);
    expect(container.querySelectorAll("svg")).toHaveLength(1);
    expect(container.querySelector("svg")).toHaveClass("invisible");
    rerender(<Checkbox checked aria-label="box" />);
    expect(container.querySelectorAll("svg")).toHaveLength(1);
    expect(container.querySelector("svg")).not.toHaveClass("invisible");
  });

  it.each([
    ["Checkbox", Checkbox, "checkbox"],
    ["Switch", Switch, "switch"],
  ] as const)("%s reports every change", (_name, Toggle, role) => {
    const onCheckedChange = vi.fn();
    const { rerender } = render(<Toggle checked={false} onCheckedChange={onCheckedChange} />);
    fireEvent.click(screen.getByRole(role));
    expect(onCheckedChange).toHaveBeenLastCalledWith(true);
    rerender(<Toggle checked onCheckedChange={onCheckedChange} />);
    fireEvent.click(screen.getByRole(role));
    expect(onCheckedChange).toHaveBeenLastCalledWith(false);
  });
});

describe("DateField", () => {
  function field(value = "") {
    const changes: string[] = [];
    const partial: boolean[] = [];
    render(<DateField label="From:" value={value} onChange={(date) => changes.push(date)} onPartialEntry={(shown) => partial.push(shown)} />);
    const box = (part: string) => screen.getByLabelText(`From: ${part}`) as HTMLInputElement;
    const keys = (...list: string[]) => {
      for (const key of list) fireEvent.keyDown(document.activeElement as HTMLElement, { key });
    };
    return { changes, partial, box, keys, group: () => screen.getByRole("group", { name: "From:" }) };
  }

  it("moves on from part to part as digits fill them and gives a date only when whole", () => {
    const { changes, partial, box, keys } = field();
    act(() => box("month").focus());
    keys("0", "1");
    expect(document.activeElement).toBe(box("day"));
    keys("1", "5", "2", "0", "2");
    expect(partial).toEqual([true]);
    keys("4");
    expect(document.activeElement).toBe(box("year"));
    expect([box("month").value, box("day").value, box("year").value]).toEqual(["01", "15", "2024"]);
    expect(changes).toEqual(["2024-01-15"]);
    expect(partial).toEqual([true, false]);
  });

  it("an empty field left draws nothing; one with a part shows the placeholders of the rest", () => {
    const { box, keys, group } = field();
    expect(group()).toHaveAttribute("data-blank");
    expect(box("day").className).toContain("placeholder:text-transparent");
    act(() => box("month").focus());
    expect(group()).not.toHaveAttribute("data-blank");
    keys("1");
    act(() => box("month").blur());
    // A lone digit left is that month.
    expect(box("month").value).toBe("01");
    expect(group()).not.toHaveAttribute("data-blank");
    expect(box("day").className).toContain("placeholder:text-muted-foreground");
    expect(box("day").placeholder).toBe("dd");
  });

  it("says so when every part is typed but the month lacks the day", () => {
    const { changes, box, keys, group } = field();
    act(() => box("month").focus());
    keys("0", "2", "3", "0", "2", "0", "2", "4");
    expect(group()).toHaveAttribute("aria-invalid", "true");
    expect(group()).toHaveAttribute("title", "No such date");
    expect(changes).toEqual([]);
  });

  it("the calendar opens at the field's month and a day chosen is the date", () => {
    const { changes, group } = field("2024-02-10");
    fireEvent.click(screen.getByRole("button", { name: "From: calendar" }));
    expect(screen.getByRole("table", { name: "February 2024" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "February 10, 2024" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "Next month" }));
    fireEvent.click(screen.getByRole("button", { name: "March 3, 2024" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(changes).toEqual(["2024-03-03"]);
    expect(group()).toHaveAttribute("data-value", "2024-03-03");
  });

  it("Escape and a press outside close the calendar and change nothing", () => {
    const { changes } = field();
    const button = screen.getByRole("button", { name: "From: calendar" });
    fireEvent.click(button);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(document.activeElement).toBe(button);
    fireEvent.click(button);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(changes).toEqual([]);
  });
});
