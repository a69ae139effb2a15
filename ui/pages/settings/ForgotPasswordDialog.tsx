// The password-reset dialog of the sign-in form: ask for a reset code by
// e-mail, then set a new password with it. It keeps its own steps and fields;
// the requests go through the session service.
//
//   email -> token [sent]   token -> success [reset]   token -> email [Back]   any -> closed [close]

import { useRef, useState, type FormEvent } from "react";
import { ArrowLeft, CircleCheck, KeyRound, Lock, Mail, X } from "lucide-react";
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogTitle } from "../../kit/dialog";
import { useAuth } from "../../services/auth";
import { failureText } from "../../services/failureText";
import { IconField } from "./accountFields";
import {
  INITIAL_RESET_FORM,
  RESET_TITLES,
  closedResetForm,
  newPasswordProblem,
  resetCodeProblem,
  resetDoneText,
  type ResetDialogForm,
} from "./accountRules";
import { MessageBanners } from "./banners";
import { BusyIcon } from "./parts";

export interface ForgotPasswordDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

export function ForgotPasswordDialog({ isOpen, onClose }: ForgotPasswordDialogProps) {
  const { forgotPassword, resetPassword } = useAuth();
  const [form, setForm] = useState<ResetDialogForm>(INITIAL_RESET_FORM);
  const [isSubmitting, setIsSubmitting] = useState(false);
  // Counts closings: a request that answers after the dialog closed leaves the fresh form alone.
  const opening = useRef(0);
  const change = (fields: Partial<ResetDialogForm>) => setForm((current) => ({ ...current, ...fields }));

  const close = () => {
    opening.current += 1;
    setForm(closedResetForm);
    setIsSubmitting(false);
    onClose();
  };

  // Runs one request of the dialog; `onDone` gets its text while the same opening lasts.
  const run = async (request: () => Promise<string>, onDone: (text: string) => void) => {
    const mine = opening.current;
    setIsSubmitting(true);
    try {
      const text = await request();
      if (mine === opening.current) onDone(text);
    } catch (failure) {
      if (mine === opening.current) change({ error: failureText(failure, String) });
    }
    if (mine === opening.current) setIsSubmitting(false);
  };

  const sendCode = async (event: FormEvent) => {
    event.preventDefault();
    change({ error: null, successMessage: null });
    const problem = resetCodeProblem(form.email);
    if (problem) return change({ error: problem });
    await run(
      () => forgotPassword(form.email),
      (message) => change({ successMessage: message, step: "token" }),
    );
  };

  const setNewPassword = async (event: FormEvent) => {
    event.preventDefault();
    change({ error: null, successMessage: null });
    const problem = newPasswordProblem(form.token, form.newPassword, form.confirmPassword);
    if (problem) return change({ error: problem });
    await run(
      () => resetPassword(form.token, form.newPassword),
      (message) => change({ successMessage: message, step: "success" }),
    );
  };

  const eye = { shown: form.showPassword, onToggle: () => change({ showPassword: !form.showPassword }) };
  const passwordType = form.showPassword ? "text" : "password";

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && close()}>
      <DialogContent className="max-w-md bg-card p-0 text-card-foreground" aria-label={RESET_TITLES[form.step]}>
        <div className="flex items-center gap-2 border-b border-border px-6 py-4">
          {form.step === "token" && (
            <Button variant="ghost" size="icon" className="h-8 w-8" aria-label="Back" onClick={() => change({ step: "email" })}>
              <ArrowLeft aria-hidden="true" />
            </Button>
          )}
          <DialogTitle className="flex-1">{RESET_TITLES[form.step]}</DialogTitle>
          <Button variant="ghost" size="icon" className="h-8 w-8" aria-label="Close" onClick={close}>
            <X aria-hidden="true" />
          </Button>
        </div>
        <div className="space-y-4 p-6">
          <MessageBanners error={form.error} successMessage={form.step === "success" ? null : form.successMessage} />
          {form.step === "email" && (
            <form className="space-y-4" onSubmit={(event) => void sendCode(event)}>
              <p className="text-sm text-muted-foreground">Enter your email address and we'll send you a reset code.</p>
              <IconField
                label="Email"
                icon={Mail}
                type="email"
                autoComplete="email"
                placeholder="you@example.com"
                autoFocus
                value={form.email}
                disabled={isSubmitting}
                onValueChange={(email) => change({ email })}
              />
              <div className="flex gap-2">
                <Button variant="outline" disabled={isSubmitting} onClick={close}>
                  Cancel
                </Button>
                <Button type="submit" className="flex-1" disabled={isSubmitting}>
                  <BusyIcon isBusy={isSubmitting} icon={Mail} />
                  Send Reset Email
                </Button>
              </div>
            </form>
          )}
          {form.step === "token" && (
            <form className="space-y-4" onSubmit={(event) => void setNewPassword(event)}>
              <p className="text-sm text-muted-foreground">
                Check your email for a reset code, then enter it below with your new password.
              </p>
              <IconField
                label="Reset Code"
                icon={KeyRound}
                type="text"
                autoComplete="one-time-code"
                className="font-mono"
                placeholder="Paste the code from your email"
                autoFocus
                value={form.token}
                disabled={isSubmitting}
                onValueChange={(token) => change({ token })}
              />
              <IconField
                label="New Password"
                icon={Lock}
                type={passwordType}
                autoComplete="new-password"
                placeholder="Enter new password (min 8 characters)"
                value={form.newPassword}
                disabled={isSubmitting}
                onValueChange={(newPassword) => change({ newPassword })}
                eye={eye}
              />
              <IconField
                label="Confirm New Password"
                icon={Lock}
                type={passwordType}
                autoComplete="new-password"
                placeholder="Confirm new password"
                value={form.confirmPassword}
                disabled={isSubmitting}
                onValueChange={(confirmPassword) => change({ confirmPassword })}
              />
              <div className="flex gap-2">
                <Button variant="outline" disabled={isSubmitting} onClick={() => change({ step: "email" })}>
                  Back
                </Button>
                <Button type="submit" className="flex-1" disabled={isSubmitting}>
                  <BusyIcon isBusy={isSubmitting} icon={Lock} />
                  Reset Password
                </Button>
              </div>
            </form>
          )}
          {form.step === "success" && (
            <div className="space-y-4 text-center">
              <div className="mx-auto flex h-16 w-16 items-center justify-center rounded-full bg-success/10">
                <CircleCheck aria-hidden="true" className="h-8 w-8 text-success-text" />
              </div>
              <div>
                <div className="font-medium text-foreground">Password Reset Successfully</div>
                <div className="text-sm text-muted-foreground">{resetDoneText(form.successMessage)}</div>
              </div>
              <Button className="w-full" onClick={close}>
                Done
              </Button>
            </div>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
