// The pixel mark, followed by the wordmark unless it is hidden. Sizes (mark, wordmark, gap):
// xs 16/9/6 px, sm 20/10/8 px, md 22/11/8 px; see the brand-mark rules in the style sheet.
export function BrandMark({ size = "sm", wordmark = true }: { size?: "xs" | "sm" | "md"; wordmark?: boolean }) {
  return (
    <span className={`brand-mark brand-mark--${size}`}>
      <img className="brand-mark__mark" src="/ml-pixel-mark.png" alt="" draggable={false} />
      {wordmark && (
        <img className="brand-mark__word" src="/marrowlight-wordmark.png" alt="Marrowlight" draggable={false} />
      )}
    </span>
  );
}
