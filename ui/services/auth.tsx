// AuthProvider holds who is signed in to the vendor server for the whole
// interface. The session itself lives in the backend; this keeps only the
// account the backend reports. It checks once at start and never polls.

import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { api, type ServerUser } from "../client/api";
import { failureText } from "./failureText";

export interface AuthValue {
  user: ServerUser | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  error: string | null;
  login: (email: string, password: string) => Promise<void>;
  register: (email: string, password: string) => Promise<string>;
  logout: () => Promise<void>;
  checkSession: () => Promise<void>;
  clearError: () => void;
  forgotPassword: (email: string) => Promise<string>;
  resetPassword: (token: string, password: string) => Promise<string>;
}

const AuthContext = createContext<AuthValue | null>(null);

const asText = (failure: unknown) => failureText(failure, String);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [user, setUser] = useState<ServerUser | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let isCurrent = true;
    api
      .authCheckSession()
      .then((account) => {
        if (isCurrent) setUser(account ?? null);
      })
      .catch((failure: unknown) => {
        console.error("Failed to check session:", failure);
      })
      .finally(() => {
        if (isCurrent) setIsLoading(false);
      });
    return () => {
      isCurrent = false;
    };
  }, []);

  const login = useCallback(async (email: string, password: string) => {
    setError(null);
    setIsLoading(true);
    try {
      const result = await api.authLogin(email, password);
      setUser(result.user);
    } catch (failure) {
      setError(asText(failure));
      throw failure;
    } finally {
      setIsLoading(false);
    }
  }, []);

  const register = useCallback(async (email: string, password: string) => {
    setError(null);
    setIsLoading(true);
    try {
      return await api.authRegister(email, password);
    } catch (failure) {
      setError(asText(failure));
      throw failure;
    } finally {
      setIsLoading(false);
    }
  }, []);

  const logout = useCallback(async () => {
    setError(null);
    try {
      await api.authLogout();
    } catch (failure) {
      console.error("Logout error:", failure);
    }
    setUser(null);
  }, []);

  const checkSession = useCallback(async () => {
    setIsLoading(true);
    try {
      setUser((await api.authCheckSession()) ?? null);
    } catch (failure) {
      console.error("Session check error:", failure);
      setUser(null);
    } finally {
      setIsLoading(false);
    }
  }, []);

  const clearError = useCallback(() => setError(null), []);

  const forgotPassword = useCallback(async (email: string) => {
    setError(null);
    try {
      return await api.authForgotPassword(email);
    } catch (failure) {
      setError(asText(failure));
      throw failure;
    }
  }, []);

  const resetPassword = useCallback(async (token: string, password: string) => {
    setError(null);
    try {
      return await api.authResetPassword(token, password);
    } catch (failure) {
      setError(asText(failure));
      throw failure;
    }
  }, []);

  const value: AuthValue = {
    user,
    isAuthenticated: user !== null,
    isLoading,
    error,
    login,
    register,
    logout,
    checkSession,
    clearError,
    forgotPassword,
    resetPassword,
  };
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth must be used within an AuthProvider");
  return value;
}
