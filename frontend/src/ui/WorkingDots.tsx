export function WorkingDots() {
  return (
    <span className="working-dots" role="status" aria-label="Working">
      <i />
      <i />
      <i />
    </span>
  );
}
