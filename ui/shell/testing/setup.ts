import { configure } from "@testing-library/dom";

// The whole suite runs in parallel, often on a loaded machine: a wait for a
// lazily loaded section or a loopback answer ends when its condition holds,
// and these limits only stop a test that hangs.
configure({ asyncUtilTimeout: 20_000 });
