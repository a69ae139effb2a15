// The account card's and the reset dialog's rules as plain functions: the
// checks a form makes before it sends anything, and the view states that a
// form switch or a closed dialog start from. Passwords are compared as typed:
// nothing here trims, since a space may be part of a password.

export const MIN_PASSWORD_LENGTH = 8;

const MISSING_SIGN_IN = "Please enter your email and password";
const TOO_SHORT = "Password must be at least 8 characters";
const MISMATCH = "Passwords do not match";

// Each check answers the first message that applies, or null when the form may be sent.
export function signInProblem(email: string, password: string): string | null {
  return email === "" || password === "" ? MISSING_SIGN_IN : null;
}

export function registerProblem(email: string, password: string, confirmPassword: string): string | null {
  if (email === "" || password === "") return MISSING_SIGN_IN;
  if (password.length < MIN_PASSWORD_LENGTH) return TOO_SHORT;
  if (password !== confirmPassword) return MISMATCH;
  return null;
}

export function resetCodeProblem(email: string): string | null {
  return email === "" ? "Please enter your email address" : null;
}

export function newPasswordProblem(token: string, newPassword: string, confirmPassword: string): string | null {
  if (token === "") return "Please enter the reset token from your email";
  if (newPassword === "") return "Please enter a new password";
  if (newPassword.length < MIN_PASSWORD_LENGTH) return TOO_SHORT;
  if (newPassword !== confirmPassword) return MISMATCH;
  return null;
}

export type AccountMode = "login" | "register";

// What the signed-out card holds between renders (busy and dialog flags aside).
export interface AccountForm {
  mode: AccountMode;
  email: string;
  password: string;
  confirmPassword: string;
  showPassword: boolean;
  localError: string | null;
  successMessage: string | null;
}

export const INITIAL_ACCOUNT_FORM: Readonly<AccountForm> = Object.freeze({
  mode: "login",
  email: "",
  password: "",
  confirmPassword: "",
  showPassword: false,
  localError: null,
  successMessage: null,
});

// Either switch button: the other form, empty, with no message. The eye stays as it was.
export function switchedForm(form: AccountForm, mode: AccountMode): AccountForm {
  return { ...form, mode, email: "", password: "", confirmPassword: "", localError: null, successMessage: null };
}

export type ResetStep = "email" | "token" | "success";

export interface ResetDialogForm {
  step: ResetStep;
  email: string;
  token: string;
  newPassword: string;
  confirmPassword: string;
  showPassword: boolean;
  error: string | null;
  successMessage: string | null;
}

export const INITIAL_RESET_FORM: Readonly<ResetDialogForm> = Object.freeze({
  step: "email",
  email: "",
  token: "",
  newPassword: "",
  confirmPassword: "",
  showPassword: false,
  error: null,
  successMessage: null,
});

// Closing by any road: back to the first step with every field and message gone.
export function closedResetForm(form: ResetDialogForm): ResetDialogForm {
  return {
    ...form,
    step: "email",
    email: "",
    token: "",
    newPassword: "",
    confirmPassword: "",
    error: null,
    successMessage: null,
  };
}

export const RESET_TITLES: Readonly<Record<ResetStep, string>> = Object.freeze({
  email: "Reset Password",
  token: "Enter Reset Code",
  success: "Password Reset",
});

export const DEFAULT_RESET_DONE = "You can now sign in with your new password.";

// The success step's line under "Password Reset Successfully".
export const resetDoneText = (successMessage: string | null) => successMessage || DEFAULT_RESET_DONE;
