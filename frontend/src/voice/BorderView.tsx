// The glow along the screen's edges while the agent controls the screen. It takes no clicks.
export function BorderView() {
  return (
    <div className="border-view" aria-hidden>
      <div className="border-glow border-glow--top" />
      <div className="border-glow border-glow--bottom" />
      <div className="border-glow border-glow--left" />
      <div className="border-glow border-glow--right" />
    </div>
  );
}
