// A small select: the root keeps whether the list is open; the trigger toggles
// it; an invisible layer under the list catches a click outside and only closes.

import {
  Children,
  cloneElement,
  createContext,
  isValidElement,
  useContext,
  useState,
  type ButtonHTMLAttributes,
  type HTMLAttributes,
  type ReactElement,
  type ReactNode,
} from "react";
import { ChevronDown } from "lucide-react";
import { mergeClasses } from "./mergeClasses";

interface SelectState {
  value: string | undefined;
  onValueChange: ((value: string) => void) | undefined;
  isOpen: boolean;
  setIsOpen: (open: boolean) => void;
  disabled: boolean;
}

const SelectContext = createContext<SelectState | null>(null);

function useSelect(part: string): SelectState {
  const state = useContext(SelectContext);
  if (!state) throw new Error(`${part} must be used within Select`);
  return state;
}

export interface SelectProps {
  value?: string;
  onValueChange?: (value: string) => void;
  disabled?: boolean;
  children?: ReactNode;
}

export function Select({ value, onValueChange, disabled = false, children }: SelectProps) {
  const [isOpen, setIsOpen] = useState(false);
  // Each direct part learns `disabled` from the root.
  const parts = Children.map(children, (child) =>
    isValidElement(child) ? cloneElement(child as ReactElement<{ disabled?: boolean }>, { disabled }) : child,
  );
  return (
    <SelectContext.Provider value={{ value, onValueChange, isOpen, setIsOpen, disabled }}>
      <div className="relative">{parts}</div>
    </SelectContext.Provider>
  );
}

export function SelectTrigger({ className, children, disabled, ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  const state = useSelect("SelectTrigger");
  const isDisabled = disabled ?? state.disabled;
  return (
    <button
      type="button"
      aria-haspopup="listbox"
      aria-expanded={state.isOpen}
      disabled={isDisabled}
      onClick={() => {
        if (!isDisabled) state.setIsOpen(!state.isOpen);
      }}
      className={mergeClasses(
        "flex h-9 w-full items-center justify-between rounded-md border border-input bg-transparent px-3 py-2 text-sm shadow-sm focus:outline-none focus:ring-1 focus:ring-ring disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      {...props}
    >
      {children}
      <ChevronDown className="h-4 w-4 opacity-50" />
    </button>
  );
}

export function SelectValue({ children }: { children?: ReactNode; disabled?: boolean }) {
  return <span className="truncate">{children}</span>;
}

export function SelectContent({ className, children, ...props }: HTMLAttributes<HTMLDivElement> & { disabled?: boolean }) {
  const state = useSelect("SelectContent");
  if (!state.isOpen) return null;
  const { disabled: _disabled, ...rest } = props;
  return (
    <>
      <div data-part="select-layer" className="fixed inset-0 z-40" onClick={() => state.setIsOpen(false)} />
      <div
        role="listbox"
        className={mergeClasses(
          "absolute left-0 top-full z-50 mt-1 w-full min-w-32 overflow-hidden rounded-md border bg-popover p-1 text-popover-foreground shadow-md",
          className,
        )}
        {...rest}
      >
        {children}
      </div>
    </>
  );
}

export interface SelectItemProps extends HTMLAttributes<HTMLDivElement> {
  value: string;
}

export function SelectItem({ className, value, children, ...props }: SelectItemProps) {
  const state = useSelect("SelectItem");
  const isCurrent = state.value === value;
  return (
    <div
      role="option"
      aria-selected={isCurrent}
      onClick={() => {
        state.onValueChange?.(value);
        state.setIsOpen(false);
      }}
      className={mergeClasses(
        "relative flex w-full cursor-pointer select-none items-center rounded-sm px-2 py-1.5 text-sm hover:bg-accent hover:text-accent-foreground",
        isCurrent && "bg-accent text-accent-foreground",
        className,
      )}
      {...props}
    >
      {children}
    </div>
  );
}
