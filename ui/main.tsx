import { createRoot } from "react-dom/client";
import { Root } from "./app/Root";
import "./styles/index.css";

const root = document.getElementById("root");
if (root) createRoot(root).render(<Root search={window.location.search} />);
