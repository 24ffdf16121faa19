// The editor of a routine (new or existing) and its schedule editor.
import { useState } from "react";
import { Loader2 } from "lucide-react";

import { errorText } from "../account/accountStore";
import { routinesApi } from "../backend/endpoints";
import {
  DAY_NAMES,
  INTERVAL_HOURS,
  SCHEDULE_TYPES,
  changeScheduleType,
  defaultSchedule,
  intervalLabel,
  toggleDay,
  type Routine,
  type RoutineDraft,
  type Schedule,
  type ScheduleType,
} from "./model";

export function ScheduleEditor({ schedule, onChange }: { schedule: Schedule; onChange: (next: Schedule) => void }) {
  return (
    <div className="schedule-editor">
      <select
        aria-label="Repeat"
        className="field routine-field"
        value={schedule.type}
        onChange={(e) => onChange(changeScheduleType(schedule, e.target.value as ScheduleType))}
      >
        {SCHEDULE_TYPES.map(({ type, label }) => (
          <option key={type} value={type}>
            {label}
          </option>
        ))}
      </select>
      {schedule.type === "interval" ? (
        <select
          aria-label="Hours"
          className="field routine-field"
          value={schedule.everyHours}
          onChange={(e) => onChange({ ...schedule, everyHours: Number(e.target.value) })}
        >
          {INTERVAL_HOURS.map((hours) => (
            <option key={hours} value={hours}>
              {intervalLabel(hours)}
            </option>
          ))}
        </select>
      ) : (
        <input
          type="time"
          aria-label="Time"
          className="field routine-field"
          value={schedule.time}
          onChange={(e) => {
            if (e.target.value !== "") onChange({ ...schedule, time: e.target.value });
          }}
        />
      )}
      {schedule.type === "weekly" && (
        <div className="schedule-editor__days" role="group" aria-label="Days">
          {DAY_NAMES.map((name, day) => {
            const on = schedule.daysOfWeek.includes(day);
            return (
              <button
                key={name}
                type="button"
                aria-pressed={on}
                className={`schedule-day${on ? " schedule-day--on" : ""}`}
                onClick={() => {
                  const days = toggleDay(schedule.daysOfWeek, day);
                  if (days) onChange({ ...schedule, daysOfWeek: days });
                }}
              >
                {name}
              </button>
            );
          })}
        </div>
      )}
      <p className="settings-row__note">Time zone: {schedule.timezone}</p>
    </div>
  );
}

export function RoutineEditor({
  routine,
  draft,
  onCancel,
  onSaved,
}: {
  routine?: Routine;
  draft?: RoutineDraft | null;
  onCancel: () => void;
  onSaved: (routine: Routine) => void;
}) {
  const [name, setName] = useState(routine?.name ?? draft?.name ?? "");
  const [instructions, setInstructions] = useState(routine?.instructions ?? draft?.instructions ?? "");
  const [schedule, setSchedule] = useState<Schedule>(routine?.schedule ?? defaultSchedule());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const blank = name.trim() === "" || instructions.trim() === "";

  const save = async () => {
    setSaving(true);
    setError(null);
    const fields = { name: name.trim(), instructions: instructions.trim(), schedule };
    try {
      const saved = routine ? await routinesApi.update<Routine>(routine.id, fields) : await routinesApi.create<Routine>(fields);
      onSaved(saved);
    } catch (failure) {
      setError(errorText(failure));
      setSaving(false);
    }
  };

  return (
    <div className="routine-editor" data-routine-editor={routine ? "existing" : "new"}>
      <input className="field routine-field" placeholder="Routine name" value={name} onChange={(e) => setName(e.target.value)} />
      <textarea
        className="field routine-field routine-field--text"
        placeholder="Describe the task, the same way you would ask in chat"
        rows={4}
        value={instructions}
        onChange={(e) => setInstructions(e.target.value)}
      />
      <ScheduleEditor schedule={schedule} onChange={setSchedule} />
      {routine && routine.status !== "draft" && <p className="settings-row__note">Changing the instructions needs a new test run.</p>}
      {error && <p className="routine-error">{error}</p>}
      <div className="settings-buttons">
        <button type="button" className="btn-soft btn-small" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn-primary btn-small" disabled={saving || blank} onClick={() => void save()}>
          {saving && <Loader2 size={12} className="spin" />}
          {routine ? "Save" : "Create"}
        </button>
      </div>
    </div>
  );
}
