// The small building blocks of the Settings screen: pills, metrics, titles, rows, toggles and
// the hour stepper.

import type { LucideIcon } from "lucide-react";
import Minus from "lucide-react/icons/minus";
import Plus from "lucide-react/icons/plus";
import { hour_label, hour_step } from "../lib/settings/settings";

export function StatusPill({ title, value, detail }: { title: string; value: string; detail: string }) {
  return (
    <div className="status-pill">
      <span>{title}</span>
      <strong>{value}</strong>
      <small>{detail}</small>
    </div>
  );
}

export function InspectorMetric({ label, value }: { label: string; value: string }) {
  return (
    <div className="inspector-metric">
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

export function SectionTitle({ icon: Icon, title }: { icon: LucideIcon; title: string }) {
  return (
    <h2 className="section-title">
      <Icon aria-hidden="true" />
      {title}
    </h2>
  );
}

export function InfoRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="privacy-row">
      <span>{label}</span>
      <span className="pill off">{value}</span>
    </div>
  );
}

interface ToggleProps {
  title: string;
  detail: string;
  on: boolean;
  onChange: (on: boolean) => void;
}

function Toggle({ className, title, detail, on, disabled, onChange }: ToggleProps & { className: string; disabled?: boolean }) {
  return (
    <label className={className}>
      <span>
        <strong>{title}</strong>
        <small>{detail}</small>
      </span>
      <input type="checkbox" checked={on} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
    </label>
  );
}

export function SettingsToggle(props: ToggleProps & { disabled?: boolean }) {
  return <Toggle className="notification-toggle settings-toggle" {...props} />;
}

export function NotificationToggle(props: ToggleProps) {
  return <Toggle className="notification-toggle" {...props} />;
}

export function HourStepper({ label, hour, onChange }: { label: string; hour: number; onChange: (hour: number) => void }) {
  return (
    <div className="hour-stepper">
      <span>{label}</span>
      <button
        type="button"
        className="icon-hour-btn"
        aria-label={`${label} one hour earlier`}
        onClick={() => onChange(hour_step(hour, -1))}
      >
        <Minus size={15} aria-hidden="true" />
      </button>
      <strong>{hour_label(hour)}</strong>
      <button
        type="button"
        className="icon-hour-btn"
        aria-label={`${label} one hour later`}
        onClick={() => onChange(hour_step(hour, 1))}
      >
        <Plus size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
