// The page's crash-report settings come from the native build: CMake hands its ZEMVARI_CRASH_*
// cache variables to the page build, so both clients report the same release and environment.
// A page build outside CMake gets CMake's defaults.

export interface CrashBuildSettings {
  dsn: string;
  release: string;
  environment: string;
}

const default_release = "zemvari-windows@0.7.2";
const default_environment = "production";

export function crash_build_settings(env: Record<string, string | undefined>): CrashBuildSettings {
  const dsn = (env.ZEMVARI_CRASH_DSN ?? "").trim();
  const release = (env.ZEMVARI_CRASH_RELEASE ?? default_release).trim();
  const environment = (env.ZEMVARI_CRASH_ENVIRONMENT ?? default_environment).trim();
  // as on the native side, a blank endpoint, release or environment turns crash reports off
  const on = dsn !== "" && release !== "" && environment !== "";
  return { dsn: on ? dsn : "", release, environment };
}
