import { useState, type FormEvent } from "react";
import {
  key_placeholder,
  key_rejection,
  key_save_failed_text,
  key_saved_text,
  min_key_length_to_save,
} from "../lib/connect/api_keys";
import { invoke } from "../lib/bridge/invoke";
import { StatusMessage } from "./StatusMessage";

export interface PasteKeyFormProps {
  slug: string;
  vaultKey: string;
  keyPrefix?: string;
  // after a successful save
  onSaved?: () => void;
}

// A pasted API key goes, exactly as typed, to the credential vault.
export function PasteKeyForm({ slug, vaultKey, keyPrefix, onSaved }: PasteKeyFormProps) {
  const [value, set_value] = useState("");
  const [message, set_message] = useState<string | null>(null);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    const rejection = key_rejection(value, keyPrefix);
    if (rejection !== null) {
      set_message(rejection);
      return;
    }
    try {
      await invoke("vault_write", { key: vaultKey, value });
    } catch {
      set_message(key_save_failed_text);
      return;
    }
    set_message(key_saved_text);
    set_value("");
    onSaved?.();
  };

  const placeholder = key_placeholder(slug, keyPrefix);
  return (
    <>
      <form className="paste-key" onSubmit={(event) => void save(event)}>
        <input
          type="password"
          placeholder={placeholder}
          aria-label={placeholder}
          autoComplete="off"
          spellCheck={false}
          value={value}
          onChange={(event) => set_value(event.target.value)}
        />
        <button type="submit" disabled={value.length < min_key_length_to_save}>
          Save
        </button>
      </form>
      <StatusMessage className="paste-status" message={message} />
    </>
  );
}
