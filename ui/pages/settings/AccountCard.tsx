// The account card: sign in, create an account, reset a forgotten password,
// see who is signed in and sign out. Everything goes through the session
// service; the card keeps only its own form. E-mails and passwords are sent as
// typed and never written to the console.

import { useState, type FormEvent } from "react";
import { CircleAlert, CircleCheck, Lock, LogOut, Mail, User } from "lucide-react";
import { Button } from "../../kit/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../kit/card";
import { Separator } from "../../kit/layout";
import { Spinner } from "../../kit/spinner";
import { useAuth } from "../../services/auth";
import { IconField } from "./accountFields";
import {
  INITIAL_ACCOUNT_FORM,
  registerProblem,
  signInProblem,
  switchedForm,
  type AccountForm,
  type AccountMode,
} from "./accountRules";
import { MessageBanners } from "./banners";
import { ForgotPasswordDialog } from "./ForgotPasswordDialog";
import { BusyIcon } from "./parts";

// After a registration the sign-in form comes back by itself, this long after.
export const SWITCH_TO_SIGN_IN_MS = 2_000;

const EXAMPLE_EMAIL = "you@example.com";

function AccountHeader({ description }: { description: string }) {
  return (
    <CardHeader>
      <CardTitle>Account</CardTitle>
      <CardDescription>{description}</CardDescription>
    </CardHeader>
  );
}

export function AccountCard() {
  const { user, isAuthenticated, isLoading, error, login, register, logout, clearError } = useAuth();
  const [form, setForm] = useState<AccountForm>(INITIAL_ACCOUNT_FORM);
  const [isSubmitting, setIsSubmitting] = useState(false);
  const [forgotOpen, setForgotOpen] = useState(false);
  const change = (fields: Partial<AccountForm>) => setForm((current) => ({ ...current, ...fields }));

  if (isAuthenticated && user) {
    const signOut = async () => {
      setIsSubmitting(true);
      await logout();
      setIsSubmitting(false);
    };
    return (
      <Card>
        <AccountHeader description="Manage your account" />
        <CardContent className="space-y-4">
          <div className="flex items-center gap-3">
            <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-primary/10 text-primary">
              <User aria-hidden="true" className="h-5 w-5" />
            </div>
            <div className="min-w-0">
              <div className="truncate font-medium text-foreground" data-testid="account-email">
                {user.email}
              </div>
              {user.email_verified ? (
                <div className="flex items-center gap-1 text-sm text-success-text">
                  <CircleCheck aria-hidden="true" className="h-3.5 w-3.5" />
                  Verified
                </div>
              ) : (
                <div className="flex items-center gap-1 text-sm text-warning-text">
                  <CircleAlert aria-hidden="true" className="h-3.5 w-3.5" />
                  Not verified
                </div>
              )}
            </div>
          </div>
          <Separator />
          <Button variant="outline" disabled={isSubmitting} onClick={() => void signOut()}>
            <BusyIcon isBusy={isSubmitting} icon={LogOut} />
            Sign Out
          </Button>
        </CardContent>
      </Card>
    );
  }

  if (isLoading && !isSubmitting) {
    return (
      <Card>
        <AccountHeader description="Sign in to sync your data across devices" />
        <CardContent className="flex justify-center py-8 text-muted-foreground">
          <Spinner className="h-8 w-8" label="Loading" />
        </CardContent>
      </Card>
    );
  }

  const switchTo = (mode: AccountMode) => {
    setForm((current) => switchedForm(current, mode));
    clearError();
  };

  const startSubmit = () => {
    change({ localError: null, successMessage: null });
    clearError();
  };

  const signIn = async (event: FormEvent) => {
    event.preventDefault();
    startSubmit();
    const problem = signInProblem(form.email, form.password);
    if (problem) return change({ localError: problem });
    setIsSubmitting(true);
    try {
      await login(form.email, form.password);
      change({ email: "", password: "" });
    } catch {
      // The session service holds the failure's text; the banner shows it and the fields stay.
    }
    setIsSubmitting(false);
  };

  const createAccount = async (event: FormEvent) => {
    event.preventDefault();
    startSubmit();
    const problem = registerProblem(form.email, form.password, form.confirmPassword);
    if (problem) return change({ localError: problem });
    setIsSubmitting(true);
    try {
      const message = await register(form.email, form.password);
      change({ successMessage: message, email: "", password: "", confirmPassword: "" });
      // Not cancelled on purpose: the sign-in form follows whatever the user does meanwhile.
      setTimeout(() => change({ mode: "login" }), SWITCH_TO_SIGN_IN_MS);
    } catch {
      // As for sign-in: the service's text shows, the fields keep their values.
    }
    setIsSubmitting(false);
  };

  const eye = { shown: form.showPassword, onToggle: () => change({ showPassword: !form.showPassword }) };
  const passwordType = form.showPassword ? "text" : "password";
  const isLogin = form.mode === "login";

  return (
    <Card>
      <AccountHeader description="Sign in to sync your data across devices" />
      <CardContent className="space-y-4">
        <div className="flex gap-2">
          <Button size="sm" variant={isLogin ? "default" : "outline"} onClick={() => switchTo("login")}>
            Sign In
          </Button>
          <Button size="sm" variant={isLogin ? "outline" : "default"} onClick={() => switchTo("register")}>
            Create Account
          </Button>
        </div>
        <MessageBanners error={form.localError ?? error} successMessage={form.successMessage} />
        <form className="space-y-4" onSubmit={(event) => void (isLogin ? signIn(event) : createAccount(event))}>
          <IconField
            label="Email"
            icon={Mail}
            type="email"
            autoComplete="email"
            placeholder={EXAMPLE_EMAIL}
            value={form.email}
            disabled={isSubmitting}
            onValueChange={(email) => change({ email })}
          />
          <IconField
            label="Password"
            icon={Lock}
            type={passwordType}
            autoComplete={isLogin ? "current-password" : "new-password"}
            placeholder={isLogin ? "Enter your password" : "Create a password (min 8 characters)"}
            value={form.password}
            disabled={isSubmitting}
            onValueChange={(password) => change({ password })}
            eye={eye}
          />
          {isLogin ? (
            <div className="flex items-center justify-between gap-4">
              <Button type="submit" disabled={isSubmitting}>
                {isSubmitting && <Spinner />}
                Sign In
              </Button>
              <Button type="button" variant="link" className="px-0" onClick={() => setForgotOpen(true)}>
                Forgot password?
              </Button>
            </div>
          ) : (
            <>
              <IconField
                label="Confirm Password"
                icon={Lock}
                type={passwordType}
                autoComplete="new-password"
                placeholder="Confirm your password"
                value={form.confirmPassword}
                disabled={isSubmitting}
                onValueChange={(confirmPassword) => change({ confirmPassword })}
              />
              <Button type="submit" disabled={isSubmitting}>
                {isSubmitting && <Spinner />}
                Create Account
              </Button>
            </>
          )}
        </form>
        <ForgotPasswordDialog isOpen={forgotOpen} onClose={() => setForgotOpen(false)} />
      </CardContent>
    </Card>
  );
}
