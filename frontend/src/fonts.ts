// The three families are bundled with the page (each face split by Unicode range); nothing is
// fetched at run time.
import "@fontsource/funnel-display/400.css";
import "@fontsource/funnel-display/600.css";
import "@fontsource/funnel-display/700.css";
import "@fontsource/funnel-display/800.css";
import "@fontsource/funnel-sans/400.css";
import "@fontsource/funnel-sans/500.css";
import "@fontsource/funnel-sans/600.css";
import "@fontsource/funnel-sans/700.css";
import "@fontsource/iosevka-charon-mono/400.css";
import "@fontsource/iosevka-charon-mono/500.css";
