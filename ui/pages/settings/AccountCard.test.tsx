import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AuthProvider } from "../../services/auth";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { AccountCard } from "./AccountCard";

const account = { id: 7, email: "op@example.com", email_verified: true };

async function openCard(table: Record<string, Handler | unknown> = {}) {
  const backend = mockCommands({ auth_check_session: null, ...table });
  render(
    <AuthProvider>
      <AccountCard />
    </AuthProvider>,
  );
  await screen.findByText("Forgot password?");
  return backend;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
// "Sign In" and "Create Account" each name a form switch and a submit button.
const button = (name: string) => screen.getByText(name, { selector: "button:not([type=submit])" });
const submitButton = (name: string) => screen.getByText(name, { selector: "button[type=submit]" });
const submit = (name: string) => act(async () => void fireEvent.click(submitButton(name)));
const banners = () => [...screen.queryAllByRole("alert"), ...screen.queryAllByRole("status")].map((b) => b.textContent);
const authCalls = (backend: ReturnType<typeof mockCommands>) =>
  backend.calls.filter((call) => call.name !== "auth_check_session").map((call) => call.name);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe("views", () => {
  it("shows the loading view during the start-up check, then the account without any action", async () => {
    const check = deferred<unknown>();
    mockCommands({ auth_check_session: () => check.promise });
    render(
      <AuthProvider>
        <AccountCard />
      </AuthProvider>,
    );
    expect(screen.getByTestId("spinner")).toBeInTheDocument();
    expect(screen.getByText("Sign in to sync your data across devices")).toBeInTheDocument();
    expect(screen.queryByLabelText("Email")).toBeNull();
    await act(async () => check.resolve({ ...account, email_verified: false }));
    expect(screen.getByText("Manage your account")).toBeInTheDocument();
    expect(screen.getByTestId("account-email")).toHaveTextContent("op@example.com");
    expect(screen.getByText("Not verified")).toBeInTheDocument();
  });

  it("renders an e-mail holding markup as text", async () => {
    mockCommands({ auth_check_session: { ...account, email: "<b>x</b>@example.com" } });
    render(
      <AuthProvider>
        <AccountCard />
      </AuthProvider>,
    );
    expect(await screen.findByTestId("account-email")).toHaveTextContent("<b>x</b>@example.com");
    expect(screen.getByText("Verified")).toBeInTheDocument();
  });
});

describe("sign in", () => {
  it.each([
    ["", ""],
    ["op@example.com", ""],
    ["", "secret"],
  ])("%j / %j asks for both and sends nothing", async (email, password) => {
    const backend = await openCard();
    type("Email", email);
    type("Password", password);
    await submit("Sign In");
    expect(banners()).toEqual(["Please enter your email and password"]);
    expect(authCalls(backend)).toEqual([]);
  });

  it("a refusal shows the server's text and keeps the fields; a success empties them", async () => {
    let refuse = true;
    const backend = await openCard({
      auth_login: () => {
        if (refuse) throw "Invalid email or password";
        return { user: account };
      },
      auth_logout: null,
    });
    type("Email", "op@example.com");
    type("Password", " wrong one ");
    await submit("Sign In");
    expect(banners()).toEqual(["Invalid email or password"]);
    expect(field("Email").value).toBe("op@example.com");
    expect(field("Password").value).toBe(" wrong one ");
    // Sent as typed, untrimmed (an e-mail input itself drops outer spaces).
    expect(backend.calls.at(-1)?.args).toEqual({ email: "op@example.com", password: " wrong one " });

    refuse = false;
    await submit("Sign In");
    expect(screen.getByTestId("account-email")).toHaveTextContent("op@example.com");
    await act(async () => void fireEvent.click(button("Sign Out")));
    expect(field("Email").value).toBe("");
    expect(field("Password").value).toBe("");
    expect(banners()).toEqual([]);
  });

  it("keeps the form, disabled, while its own sign-in runs", async () => {
    const answer = deferred<unknown>();
    await openCard({ auth_login: () => answer.promise });
    type("Email", "op@example.com");
    type("Password", "secret");
    await submit("Sign In");
    expect(field("Email")).toBeDisabled();
    expect(field("Password")).toBeDisabled();
    expect(submitButton("Sign In")).toBeDisabled();
    expect(button("Sign In")).toBeEnabled();
    expect(button("Create Account")).toBeEnabled();
    expect(button("Forgot password?")).toBeEnabled();
    await act(async () => answer.resolve({ user: account }));
    expect(screen.getByText("Manage your account")).toBeInTheDocument();
  });

  it("signing out ends signed out even when the command fails", async () => {
    await openCard({ auth_login: { user: account }, auth_logout: () => { throw "Unable to connect to server: refused"; } });
    type("Email", "op@example.com");
    type("Password", "secret");
    await submit("Sign In");
    await act(async () => void fireEvent.click(button("Sign Out")));
    expect(screen.getByText("Forgot password?")).toBeInTheDocument();
    expect(banners()).toEqual([]);
  });
});

describe("create account", () => {
  async function registerWith(email: string, password: string, confirm: string, table = {}) {
    const backend = await openCard(table);
    fireEvent.click(button("Create Account"));
    type("Email", email);
    type("Password", password);
    type("Confirm Password", confirm);
    await submit("Create Account");
    return backend;
  }

  it.each([
    ["", "", "", "Please enter your email and password"],
    ["op@example.com", "1234567", "1234567", "Password must be at least 8 characters"],
    ["op@example.com", "1234567", "other", "Password must be at least 8 characters"],
    ["op@example.com", "12345678", "12345679", "Passwords do not match"],
  ])("%j / %j / %j: %s, nothing sent", async (email, password, confirm, message) => {
    const backend = await registerWith(email, password, confirm);
    expect(banners()).toEqual([message]);
    expect(authCalls(backend)).toEqual([]);
  });

  it("a success empties the fields, shows the message and returns to sign-in 2 s later", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const backend = await registerWith("op@example.com", "12345678", "12345678", {
      auth_register: "Registration successful. Please verify your email.",
    });
    expect(backend.calls.at(-1)).toMatchObject({ name: "auth_register", args: { email: "op@example.com", password: "12345678" } });
    expect(banners()).toEqual(["Registration successful. Please verify your email."]);
    expect([field("Email").value, field("Password").value, field("Confirm Password").value]).toEqual(["", "", ""]);
    await act(async () => void vi.advanceTimersByTime(1_900));
    expect(screen.queryByText("Forgot password?")).toBeNull();
    await act(async () => void vi.advanceTimersByTime(100));
    expect(screen.getByText("Forgot password?")).toBeInTheDocument();
    expect(banners()).toEqual(["Registration successful. Please verify your email."]);
  });

  it("a refusal shows the server's text and keeps the fields", async () => {
    await registerWith("op@example.com", "12345678", "12345678", {
      auth_register: () => {
        throw "Email already registered";
      },
    });
    expect(banners()).toEqual(["Email already registered"]);
    expect(field("Confirm Password").value).toBe("12345678");
  });

  it("switching forms empties every field and removes both banners", async () => {
    await registerWith("op@example.com", "1234567", "1234567");
    expect(banners()).toHaveLength(1);
    fireEvent.click(button("Sign In"));
    expect(banners()).toEqual([]);
    expect([field("Email").value, field("Password").value]).toEqual(["", ""]);
    fireEvent.click(button("Create Account"));
    expect([field("Email").value, field("Password").value, field("Confirm Password").value]).toEqual(["", "", ""]);
  });

  it("the eye shows and hides the password and its confirmation together", async () => {
    await openCard();
    fireEvent.click(button("Create Account"));
    const types = () => [field("Password").type, field("Confirm Password").type];
    expect(types()).toEqual(["password", "password"]);
    fireEvent.click(screen.getByLabelText("Show password"));
    expect(types()).toEqual(["text", "text"]);
    fireEvent.click(screen.getByLabelText("Hide password"));
    expect(types()).toEqual(["password", "password"]);
  });
});

describe("ForgotPasswordDialog", () => {
  const dialog = () => within(screen.getByRole("dialog"));
  const dialogField = (label: string) => dialog().getByLabelText(label) as HTMLInputElement;
  const dialogType = (label: string, value: string) => fireEvent.change(dialogField(label), { target: { value } });
  const dialogSubmit = (name: string) =>
    act(async () => void fireEvent.click(dialog().getByText(name, { selector: "button" })));

  async function atCodeStep(table: Record<string, Handler | unknown> = {}) {
    const backend = await openCard({ auth_forgot_password: "If the account exists, a reset email has been sent", ...table });
    fireEvent.click(button("Forgot password?"));
    expect(dialog().getByText("Reset Password", { selector: "h2" })).toBeInTheDocument();
    dialogType("Email", "op@example.com");
    await dialogSubmit("Send Reset Email");
    return backend;
  }

  it("an empty address sends nothing", async () => {
    const backend = await openCard();
    fireEvent.click(button("Forgot password?"));
    expect(document.activeElement).toBe(dialogField("Email"));
    await dialogSubmit("Send Reset Email");
    expect(dialog().getByRole("alert")).toHaveTextContent("Please enter your email address");
    expect(authCalls(backend)).toEqual([]);
  });

  it("the code step shows the server's text in green and takes the focus on the code", async () => {
    await atCodeStep();
    expect(dialog().getByText("Enter Reset Code", { selector: "h2" })).toBeInTheDocument();
    expect(dialog().getByRole("status")).toHaveTextContent("If the account exists, a reset email has been sent");
    expect(document.activeElement).toBe(dialogField("Reset Code"));
  });

  it.each([
    ["", "", "", "Please enter the reset token from your email"],
    ["reset-1", "", "", "Please enter a new password"],
    ["reset-1", "1234567", "1234567", "Password must be at least 8 characters"],
    ["reset-1", "12345678", "1234567", "Passwords do not match"],
  ])("code %j, %j / %j: %s, nothing sent", async (token, password, confirm, message) => {
    const backend = await atCodeStep();
    dialogType("Reset Code", token);
    dialogType("New Password", password);
    dialogType("Confirm New Password", confirm);
    await dialogSubmit("Reset Password");
    expect(dialog().getByRole("alert")).toHaveTextContent(message);
    expect(authCalls(backend)).toEqual(["auth_forgot_password"]);
  });

  it.each([
    ["Password has been reset", "Password has been reset"],
    ["", "You can now sign in with your new password."],
  ])("a reset answered %j shows %j", async (answer, shown) => {
    const backend = await atCodeStep({ auth_reset_password: answer });
    dialogType("Reset Code", "reset-1");
    dialogType("New Password", "new password");
    dialogType("Confirm New Password", "new password");
    await dialogSubmit("Reset Password");
    expect(backend.calls.at(-1)).toMatchObject({ name: "auth_reset_password", args: { token: "reset-1", password: "new password" } });
    expect(dialog().getByText("Password Reset Successfully")).toBeInTheDocument();
    expect(dialog().getByText(shown)).toBeInTheDocument();
    expect(dialog().queryByRole("status")).toBeNull();
    fireEvent.click(dialog().getByText("Done"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a refused reset shows the text in the dialog and in the card beneath", async () => {
    await atCodeStep({ auth_reset_password: () => { throw "Invalid or expired reset token"; } });
    dialogType("Reset Code", "wrong");
    dialogType("New Password", "12345678");
    dialogType("Confirm New Password", "12345678");
    await dialogSubmit("Reset Password");
    expect(dialog().getByRole("alert")).toHaveTextContent("Invalid or expired reset token");
    expect(screen.getAllByRole("alert").map((b) => b.textContent)).toEqual([
      "Invalid or expired reset token",
      "Invalid or expired reset token",
    ]);
    expect(dialogField("Reset Code").value).toBe("wrong");
  });

  it("the header's back arrow keeps every field and message", async () => {
    await atCodeStep();
    dialogType("Reset Code", "reset-1");
    fireEvent.click(dialog().getByLabelText("Back"));
    expect(dialogField("Email").value).toBe("op@example.com");
    expect(dialog().getByRole("status")).toBeInTheDocument();
    await dialogSubmit("Send Reset Email");
    expect(dialogField("Reset Code").value).toBe("reset-1");
  });

  it.each([
    ["the close button", () => fireEvent.click(screen.getByLabelText("Close"))],
    ["the backdrop", () => fireEvent.click(document.querySelector('[data-part="dialog-backdrop"]')!)],
    ["Cancel", () => {
      fireEvent.click(screen.getByLabelText("Back"));
      fireEvent.click(screen.getByText("Cancel"));
    }],
  ])("closing by %s and reopening starts on the address step, empty", async (_how, closeIt) => {
    await atCodeStep();
    dialogType("Reset Code", "reset-1");
    dialogType("New Password", "12345678");
    closeIt();
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(button("Forgot password?"));
    expect(dialog().getByText("Reset Password", { selector: "h2" })).toBeInTheDocument();
    expect(dialogField("Email").value).toBe("");
    expect(dialog().queryByRole("status")).toBeNull();
    dialogType("Email", "op@example.com");
    await dialogSubmit("Send Reset Email");
    expect([dialogField("Reset Code").value, dialogField("New Password").value, dialogField("Confirm New Password").value]).toEqual(["", "", ""]);
  });

  it("an answer that arrives after closing leaves the reopened dialog alone", async () => {
    const answer = deferred<unknown>();
    await openCard({ auth_forgot_password: () => answer.promise });
    fireEvent.click(button("Forgot password?"));
    dialogType("Email", "op@example.com");
    await dialogSubmit("Send Reset Email");
    expect(dialog().getByText("Send Reset Email", { selector: "button" })).toBeDisabled();
    fireEvent.click(screen.getByLabelText("Close"));
    fireEvent.click(button("Forgot password?"));
    await act(async () => answer.resolve("sent"));
    await waitFor(() => expect(dialog().getByText("Send Reset Email", { selector: "button" })).toBeEnabled());
    expect(dialog().getByText("Reset Password", { selector: "h2" })).toBeInTheDocument();
    expect(dialog().queryByRole("status")).toBeNull();
  });
});
