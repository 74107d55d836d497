// Start at login through the framework's start-at-login plugin: read once per opening, then
// flipped by the user, one change at a time.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../lib/bridge/invoke";
import {
  start_at_login_failed_text,
  start_at_login_unavailable_text,
  type StartAtLoginState,
} from "../lib/settings/settings";

export interface StartAtLogin {
  on: boolean;
  state: StartAtLoginState;
  busy: boolean;
  message: string | null;
  toggle_start_at_login: (wanted: boolean) => void;
}

const is_enabled = () => invoke<boolean>("plugin:autostart|is_enabled");

export function use_start_at_login(): StartAtLogin {
  const [on, set_on] = useState(false);
  const [state, set_state] = useState<StartAtLoginState>("loading");
  const [busy, set_busy] = useState(false);
  const [message, set_message] = useState<string | null>(null);
  // answers that arrive after the screen was left are dropped
  const mounted = useRef(true);
  // the running change, read synchronously so that a second flip in the same moment does nothing
  const changing = useRef(false);

  useEffect(() => {
    mounted.current = true;
    is_enabled().then(
      (enabled) => {
        if (!mounted.current) return;
        set_on(enabled === true);
        set_state("available");
        set_message(null);
      },
      () => {
        if (!mounted.current) return;
        set_on(false);
        set_state("unavailable");
        set_message(start_at_login_unavailable_text);
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const toggle_start_at_login = useCallback(
    (wanted: boolean) => {
      if (state !== "available" || changing.current) return;
      changing.current = true;
      const before = on;
      set_busy(true);
      set_message(null);
      set_on(wanted);
      void (async () => {
        try {
          await invoke(wanted ? "plugin:autostart|enable" : "plugin:autostart|disable");
          const enabled = await is_enabled();
          if (mounted.current) set_on(enabled === true);
        } catch {
          if (mounted.current) {
            set_on(before);
            set_state("unavailable");
            set_message(start_at_login_failed_text);
          }
        } finally {
          changing.current = false;
          if (mounted.current) set_busy(false);
        }
      })();
    },
    [state, on],
  );

  return { on, state, busy, message, toggle_start_at_login };
}
