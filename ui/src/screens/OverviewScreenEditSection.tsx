// A section wrapped for layout editing: its title, move and hide buttons, and a preview.

import type { ReactNode } from "react";
import ChevronDown from "lucide-react/icons/chevron-down";
import ChevronUp from "lucide-react/icons/chevron-up";
import Eye from "lucide-react/icons/eye";
import EyeOff from "lucide-react/icons/eye-off";
import { section_title, type SectionId } from "../lib/usage/overview_layout";

export interface EditSectionProps {
  id: SectionId;
  visible: boolean;
  canMoveUp: boolean;
  canMoveDown: boolean;
  onMove: (step: number) => void;
  onToggleVisibility: () => void;
  children: ReactNode;
}

export function OverviewEditSection(props: EditSectionProps) {
  const { id, visible, canMoveUp, canMoveDown, onMove, onToggleVisibility, children } = props;
  const title = section_title(id);
  const up = `Move ${title} up`;
  const down = `Move ${title} down`;
  const toggle = visible ? `Hide ${title}` : `Show ${title}`;
  return (
    <div className="overview-edit-section" data-testid={`overview-edit-${id}`}>
      <div className="overview-edit-toolbar">
        <em>{title}</em>
        <div className="overview-edit-actions">
          <button type="button" title={up} aria-label={up} disabled={!canMoveUp} onClick={() => onMove(-1)}>
            <ChevronUp aria-hidden="true" />
          </button>
          <button type="button" title={down} aria-label={down} disabled={!canMoveDown} onClick={() => onMove(1)}>
            <ChevronDown aria-hidden="true" />
          </button>
          <button type="button" title={toggle} aria-label={toggle} aria-pressed={!visible} onClick={onToggleVisibility}>
            {visible ? <Eye aria-hidden="true" /> : <EyeOff aria-hidden="true" />}
          </button>
        </div>
      </div>
      <div className={visible ? "overview-edit-preview" : "overview-edit-preview hidden"}>{children}</div>
    </div>
  );
}
