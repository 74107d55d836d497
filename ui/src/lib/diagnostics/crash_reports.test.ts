// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import * as Sentry from "@sentry/browser";
import { crash_report_options } from "./crash_reports";

const TEST_DSN = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/42";

describe("crash_report_options", () => {
  it("leaves the client disabled without an endpoint", () => {
    const options = crash_report_options("  ");
    expect(options.enabled).toBe(false);
    expect(options.dsn).toBeUndefined();
    expect(options.beforeSend).toBeTypeOf("function");
  });

  it("carries the release, environment, sampling and no personal data", () => {
    expect(crash_report_options(TEST_DSN)).toMatchObject({
      dsn: TEST_DSN,
      enabled: true,
      release: "zemvari-windows@0.7.2",
      environment: "production",
      tracesSampleRate: 0.05,
      dataCollection: { userInfo: false, cookies: false },
    });
  });
});

describe("page crash-report client", () => {
  afterEach(async () => {
    await Sentry.close();
  });

  it("sends scrubbed events and drops those that still hold a marker", async () => {
    const sent: unknown[] = [];
    Sentry.init({
      ...crash_report_options(TEST_DSN),
      defaultIntegrations: false,
      transport: () => ({
        send: async (envelope) => {
          sent.push(envelope);
          return {};
        },
        flush: async () => true,
      }),
    });
    Sentry.setUser({ id: "someone" });
    Sentry.setTag("hostname", "desk");

    Sentry.captureMessage("[app] Bearer abc", "error");
    Sentry.captureException(new Error("open C:/Users/ann/state.json"));
    Sentry.captureMessage("[app] load failed with <redacted>", "error");
    await Sentry.flush(1000);

    const of_type = (type: string) => sent.map((envelope) => JSON.stringify(envelope)).filter((text) => text.includes(`{"type":"${type}"}`));
    const events = of_type("event");
    expect(events).toHaveLength(1);
    expect(events[0]).toContain("load failed with <redacted>");
    expect(events[0]).not.toContain("someone");
    expect(events[0]).not.toContain("desk");
    expect(of_type("client_report")[0]).toContain('{"reason":"before_send","category":"error","quantity":2}');
  });
});
