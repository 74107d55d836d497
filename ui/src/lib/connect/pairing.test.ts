// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { group_pin, is_svg_document, pairing_error_text, pin_expiry_text, short_fingerprint } from "./pairing";

describe("pairing display rules", () => {
  it("shortens long fingerprints only", () => {
    const full = "0123456789abcdef".repeat(4);
    expect(short_fingerprint(full)).toBe("01234567...89abcdef");
    expect(short_fingerprint(full)).toHaveLength(19);
    expect(short_fingerprint("0123456789abcde")).toBe("0123456789abcde");
    expect(short_fingerprint("0123456789abcdef")).toBe("01234567...89abcdef");
    expect(short_fingerprint("")).toBe("");
  });

  it("groups six-character PINs only", () => {
    expect(group_pin("042917")).toBe("042 917");
    expect(group_pin("12345")).toBe("12345");
    expect(group_pin("1234567")).toBe("1234567");
    expect(group_pin("")).toBe("");
  });

  it("counts down in minutes and zero-padded seconds", () => {
    const now = 1_700_000_000_000;
    const at = (seconds_ahead: number) => pin_expiry_text(now / 1000 + seconds_ahead, now);
    expect(at(245)).toBe("in 4m 05s");
    expect(at(42)).toBe("in 42s");
    expect(at(60)).toBe("in 1m 00s");
    expect(at(0)).toBe("now");
    expect(at(-30)).toBe("now");
    expect(at(0.5)).toBe("in 1s");
    expect(at(0.4)).toBe("now");
    expect(pin_expiry_text(1_700_000_100, 1_700_000_000_400)).toBe("in 1m 40s");
  });

  it("appends the check-sharing sentence", () => {
    expect(pairing_error_text("Could not refresh the pairing PIN.")).toBe(
      "Could not refresh the pairing PIN. Check that Zemvari desktop sharing is running and try again.",
    );
  });

  it("accepts only SVG documents", () => {
    expect(is_svg_document('<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg"/>')).toBe(true);
    expect(is_svg_document('<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>')).toBe(true);
    expect(is_svg_document("<svg><rect/></svg>")).toBe(false);
    expect(is_svg_document('<img src="x" onerror="alert(1)">')).toBe(false);
    expect(is_svg_document('<html xmlns="http://www.w3.org/1999/xhtml"/>')).toBe(false);
    expect(is_svg_document("not markup")).toBe(false);
    expect(is_svg_document("")).toBe(false);
  });
});
