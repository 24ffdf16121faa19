// The "Routines" section of the settings view: the list, and in its place the editor or the detail
// of one routine.
import { useCallback, useEffect, useRef, useState } from "react";
import { Plus, Repeat } from "lucide-react";

import { errorText } from "../account/accountStore";
import { routinesApi } from "../backend/endpoints";
import { useStore } from "../store";
import { ROUTINE_STATUS_LABELS, scheduleText, type Routine, type RoutineDraft } from "./model";
import { RoutineDetail, type RoutineReply } from "./RoutineDetail";
import { RoutineEditor } from "./RoutineEditor";
import { routineDraftStore, setDraft } from "./stores";
import "./routines.css";

type Open = { kind: "list" } | { kind: "editor"; draft: RoutineDraft | null } | { kind: "detail"; reply: RoutineReply };

export function RoutinesSection() {
  const [routines, setRoutines] = useState<Routine[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>({ kind: "list" });
  const draft = useStore(routineDraftStore, (s) => s.draft);
  const mounted = useRef(true);

  const load = useCallback(async () => {
    try {
      const list = await routinesApi.list<Routine>();
      if (!mounted.current) return;
      setRoutines(list ?? []);
      setError(null);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
  }, []);

  const openDetail = useCallback(async (id: string) => {
    try {
      const reply = await routinesApi.get<RoutineReply>(id);
      if (mounted.current) setOpen({ kind: "detail", reply });
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  // A draft from "Save as routine" opens the editor prefilled, in place of any open detail.
  useEffect(() => {
    if (!draft) return;
    setOpen({ kind: "editor", draft });
    setDraft(null);
  }, [draft]);

  let body;
  if (open.kind === "editor") {
    body = (
      <RoutineEditor
        draft={open.draft}
        onCancel={() => setOpen({ kind: "list" })}
        onSaved={(routine) => {
          setOpen({ kind: "list" });
          void load();
          void openDetail(routine.id);
        }}
      />
    );
  } else if (open.kind === "detail") {
    body = (
      <RoutineDetail
        key={open.reply.routine.id}
        initial={open.reply}
        onBack={() => {
          setOpen({ kind: "list" });
          void load();
        }}
        onChanged={() => void load()}
      />
    );
  } else {
    body = (
      <>
        <p className="settings-row__note routine-intro">
          Save a task, test it once, then let it run on a schedule while this computer is on and signed in.
        </p>
        {error && <p className="routine-error">{error}</p>}
        {routines === null ? (
          <p className="settings-row__note">Loading…</p>
        ) : routines.length === 0 ? (
          <p className="settings-row__note">No routines yet.</p>
        ) : (
          <ul className="routine-list">
            {routines.map((routine) => (
              <li key={routine.id}>
                <button type="button" className="routine-row" data-routine-row={routine.id} onClick={() => void openDetail(routine.id)}>
                  <Repeat size={13} className="routine-row__icon" />
                  <span className="routine-row__text">
                    <span className="routine-row__name">{routine.name}</span>
                    <span className="routine-row__state">
                      {ROUTINE_STATUS_LABELS[routine.status]} · {scheduleText(routine.schedule)}
                    </span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
        <button type="button" className="btn-soft btn-small routine-new" onClick={() => setOpen({ kind: "editor", draft: null })}>
          <Plus size={12} /> New routine
        </button>
      </>
    );
  }

  return (
    <section className="settings-section" aria-label="Routines">
      <h2 className="settings-section__title">
        <Repeat size={14} />
        Routines
      </h2>
      <div className="settings-group routines">{body}</div>
    </section>
  );
}
