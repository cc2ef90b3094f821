import { describe, expect, it } from "vitest";
import { readableBodyText } from "./htmlText";

describe("readableBodyText", () => {
  it.each([
    ["plain text stays as it came", "upstream down", "upstream down"],
    ["angle brackets in plain text are not markup", "price < cost and  <model> missing", "price < cost and  <model> missing"],
    ["JSON stays", '{"error":{"message":"<b>x</b>"}}', '{"error":{"message":"<b>x</b>"}}'],
    ["an error page", "<html><body>Internal Server Error</body></html>", "Internal Server Error"],
    [
      "a gateway page without its head",
      "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>",
      "502 Bad Gateway nginx",
    ],
    [
      "scripts, styles and comments",
      '<!DOCTYPE html><html><style>body{color:red}</style><body><!-- id 9 --><p>Service<br>down</p><script>var a = "<p>x</p>";</script></body></html>',
      "Service down",
    ],
    ["entities", "<html><body>A &amp; B &lt;ok&gt; &quot;q&quot; &#39;s&#x27; &nbsp;&#20013;&#x6587;</body></html>", "A & B <ok> \"q\" 's' 中文"],
    ["one element", "<h1>Bad Gateway</h1>", "Bad Gateway"],
    ["only a title", "<html><head><title>Forbidden</title></head><body></body></html>", "Forbidden"],
  ])("%s", (_name, body, expected) => {
    expect(readableBodyText(body)).toBe(expected);
  });
});

describe("readableBodyText on what a browser would not show", () => {
  it.each([
    ["an unclosed comment hides the rest", "<html><body>Down<!-- note", "Down"],
    ["an unclosed script hides the rest", "<html><body>Down<script>if (a < b) alert(1)", "Down"],
    ["a tag without its end is dropped", '<html><body>Down<img src="x', "Down"],
    ["a less-than sign before a space is text", "<html><body>cost < price</body></html>", "cost < price"],
    ["several comments and scripts", "<html><body>a<!-- 1 -->b<script>x</script>c<!-- 2 -->d<SCRIPT>y</script >e", "a b c d e"],
    ["an unclosed head loses only its tag", "<html><head><title>502</title><body>Bad Gateway</body></html>", "502 Bad Gateway"],
  ])("%s", (_name, body, expected) => {
    expect(readableBodyText(body)).toBe(expected);
  });
});

describe("readableBodyText on a reply of megabytes", () => {
  // Each body repeats an opener whose closer never comes: a scan that looks for the closer
  // again from every opener takes hours on these.
  const copies = 1 << 20;
  it.each([
    ["unclosed comments", "<html><body><p>Service down</p>" + "<!--".repeat(copies), "Service down"],
    ["unclosed scripts", "<html><body><p>Service down</p>" + "<script".repeat(copies), "Service down"],
    ["tags without their end", "<html><body><p>Service down</p>" + "<b".repeat(copies), "Service down"],
    ["head openers without a closer", "<html><body><p>Service down</p>" + "<head>x".repeat(copies >> 2), "Service down" + " x".repeat(copies >> 2)],
  ])("%s", (_name, body, expected) => {
    expect(readableBodyText(body)).toBe(expected);
  });
});
