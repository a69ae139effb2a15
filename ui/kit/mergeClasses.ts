import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class values and, where two utilities set the same property under the
// same condition, keeps the later one: a caller's class beats the component's.
export function mergeClasses(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}
