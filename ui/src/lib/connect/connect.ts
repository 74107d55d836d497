// The command behind each provider's Connect button and the message it leaves.

import { failure_text, invoke } from "../bridge/invoke";

export const console_opened_text =
  "Opened console. After you copy the API key, click 'Paste key' below to save it.";

const console_slugs = ["openai-api", "anthropic-api", "gemini-api"];

interface SigninResult {
  kind: string;
  saved_keys: string[];
  note: string;
}

async function signin_note(command: "signin_claude_ai" | "signin_chatgpt"): Promise<string> {
  const result = await invoke<SigninResult>(command);
  return result?.note ?? "";
}

// Runs the slug's connector; gives the message to show (empty for none). Never rejects.
export async function run_connector(slug: string): Promise<string> {
  try {
    if (slug === "claude-subscription") return await signin_note("signin_claude_ai");
    if (slug === "chatgpt-subscription") return await signin_note("signin_chatgpt");
    if (console_slugs.includes(slug)) {
      await invoke("open_api_console", { slug });
      return console_opened_text;
    }
    return "";
  } catch (reason) {
    return failure_text(reason);
  }
}
