// The page's first render as a returning user sees it until the first snapshot arrives: the tabs
// and the Overview's header and buttons, without the welcome dialog (which needs the script
// anyway). The build writes it into index.html, so the first paint waits for no script.
import { renderToString } from "react-dom/server";
import App from "../src/App";
import { ONBOARDING_SEEN_KEY } from "../src/components/OnboardingModal";

// Local storage as a returning user's holds it, for the one render.
function returning_user_storage(): Storage {
  const items = new Map([[ONBOARDING_SEEN_KEY, "true"]]);
  const storage = {
    get length() {
      return items.size;
    },
    key: (index: number) => [...items.keys()][index] ?? null,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: () => {},
    removeItem: () => {},
    clear: () => {},
  };
  return storage satisfies Omit<Storage, string> as Storage;
}

export function shell_markup(): string {
  const had_storage = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
  Object.defineProperty(globalThis, "localStorage", { value: returning_user_storage(), configurable: true });
  try {
    return renderToString(<App />);
  } finally {
    if (had_storage) Object.defineProperty(globalThis, "localStorage", had_storage);
    else Reflect.deleteProperty(globalThis, "localStorage");
  }
}
