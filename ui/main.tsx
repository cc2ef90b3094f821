import { createRoot } from "react-dom/client";

// Placeholder root until the shell lands.
const root = document.getElementById("root");
if (root) createRoot(root).render(<div>QAVO verar</div>);
