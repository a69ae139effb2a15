import { describe, expect, it } from "vitest";
import {
  INITIAL_ACCOUNT_FORM,
  INITIAL_RESET_FORM,
  closedResetForm,
  newPasswordProblem,
  registerProblem,
  resetCodeProblem,
  resetDoneText,
  signInProblem,
  switchedForm,
} from "./accountRules";

const SEVEN = "1234567";
const EIGHT = "12345678";

describe("form checks, first failing one wins", () => {
  it.each([
    ["", "", "Please enter your email and password"],
    ["a@b.co", "", "Please enter your email and password"],
    ["", "secret", "Please enter your email and password"],
    ["a@b.co", "x", null],
    [" a@b.co ", " ", null],
  ])("sign in %j / %j", (email, password, want) => {
    expect(signInProblem(email, password)).toBe(want);
  });

  it.each([
    ["", "", "", "Please enter your email and password"],
    ["", SEVEN, "other", "Please enter your email and password"],
    ["a@b.co", SEVEN, SEVEN, "Password must be at least 8 characters"],
    ["a@b.co", SEVEN, "different", "Password must be at least 8 characters"],
    ["a@b.co", EIGHT, "12345679", "Passwords do not match"],
    ["a@b.co", EIGHT, `${EIGHT} `, "Passwords do not match"],
    ["a@b.co", EIGHT, EIGHT, null],
  ])("register %j / %j / %j", (email, password, confirm, want) => {
    expect(registerProblem(email, password, confirm)).toBe(want);
  });

  it.each([
    ["", "Please enter your email address"],
    ["a@b.co", null],
  ])("reset code for %j", (email, want) => {
    expect(resetCodeProblem(email)).toBe(want);
  });

  it.each([
    ["", "", "", "Please enter the reset token from your email"],
    ["", EIGHT, EIGHT, "Please enter the reset token from your email"],
    ["code", "", "", "Please enter a new password"],
    ["code", SEVEN, "mismatch", "Password must be at least 8 characters"],
    ["code", EIGHT, SEVEN, "Passwords do not match"],
    ["code", EIGHT, EIGHT, null],
  ])("new password %j / %j / %j", (token, password, confirm, want) => {
    expect(newPasswordProblem(token, password, confirm)).toBe(want);
  });
});

describe("fresh forms", () => {
  const typed = {
    ...INITIAL_ACCOUNT_FORM,
    email: "a@b.co",
    password: "secret123",
    confirmPassword: "secret124",
    showPassword: true,
    localError: "Passwords do not match",
    successMessage: "Registered",
  };

  it.each(["login", "register"] as const)("switching to %s empties every field and message", (mode) => {
    expect(switchedForm({ ...typed, mode: mode === "login" ? "register" : "login" }, mode)).toEqual({
      ...INITIAL_ACCOUNT_FORM,
      mode,
      showPassword: true,
    });
  });

  it.each(["email", "token", "success"] as const)("closing on step %s starts over on the address step", (step) => {
    const open = {
      ...INITIAL_RESET_FORM,
      step,
      email: "a@b.co",
      token: "reset-1",
      newPassword: "new password",
      confirmPassword: "new passwort",
      error: "Invalid or expired reset token",
      successMessage: "If the account exists, a reset email has been sent",
    };
    expect(closedResetForm(open)).toEqual(INITIAL_RESET_FORM);
  });

  it.each([
    ["Password has been reset", "Password has been reset"],
    ["", "You can now sign in with your new password."],
    [null, "You can now sign in with your new password."],
  ])("the success step under %j says %j", (message, want) => {
    expect(resetDoneText(message)).toBe(want);
  });
});
