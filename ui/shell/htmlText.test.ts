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
