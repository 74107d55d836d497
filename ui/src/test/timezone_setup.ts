// Tests run in one fixed local time zone, whatever the machine's: a half-hour offset without
// daylight saving, so local-time texts differ visibly from UTC ones.
process.env.TZ = "Asia/Kolkata";
