// The working status of a run mode: the mode's icon in the accent colour and its status in the
// sweeping style, with the mode's description as tooltip; "Working on it" while no mode is known.
import { AppWindow, MousePointerClick } from "lucide-react";

import type { RunMode } from "../agent/agentStore";
import { RUN_MODES } from "../approvals/labels";

const ICONS = { browser: AppWindow, computer: MousePointerClick } as const;

export function WorkingStatus({ mode }: { mode: RunMode | null }) {
  if (!mode) {
    return (
      <span className="working-status" data-run-mode="unknown">
        <span className="sweep-text">Working on it</span>
      </span>
    );
  }
  const Icon = ICONS[mode];
  const { working, description } = RUN_MODES[mode];
  return (
    <span className="working-status" data-run-mode={mode} title={description}>
      <Icon size={13} className="working-status__icon" aria-hidden />
      <span className="sweep-text">{working}</span>
    </span>
  );
}
