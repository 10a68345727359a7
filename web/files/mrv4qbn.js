// The functions the node's pages share. A page that needs one loads this file after jQuery and
// keeps no copy of its own; the page's own script defines the globals some of them read
// (`host`, `port`, `support_host`).

// The uptime in seconds as at most two units: "1d 1h ", "1h 1m ", "1m 1s"; 0 gives "".
function format_uptime(seconds) {
  var s = Math.floor(Number(seconds));
  if (isNaN(s) || s < 0) s = 0;
  var d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600);
  var m = Math.floor(s % 3600 / 60), sec = s % 60;
  var text = "";
  if (d > 0) text += d + "d ";
  if (h > 0) text += h + "h ";
  if (m > 0 && d == 0) text += m + "m ";
  if (sec > 0 && d == 0 && h == 0) text += sec + "s";
  return text;
}

// Sends the page's markup to the support team through the node that served the page, after
// the operator has agreed.
function send_page_to_kiv() {
  var html = document.documentElement.innerHTML;
  var question = "This will send around " + html.length + " bytes to KIV's support team.\n" +
      "Before confirming, please make sure that you have permission to do this.\n" +
      "Data will be sent as http-request on port 80 to " + support_host + ".";
  if (!confirm(question)) return;
  $.ajax({
    type: "POST",
    url: "send_page_to_kiv.xml",
    data: { html_data: html },
    dataType: "text",
    success: function(text) {
      var doc = null;
      try { doc = $.parseXML("<answer>" + text + "</answer>"); } catch (e) { doc = null; }
      var id = doc ? $(doc).find("id") : $();
      if (id.length == 0) alert("The request could not be sent.");
      else if (id.first().text() == "0")
        alert("Transfer failed: " + $(doc).find("status").first().text());
      else alert("The ID of your transfer is " + id.first().text());
    },
    error: function() { alert("Failed to submit POST-request."); }
  });
}

// The document of a page's content placeholder, or null when it holds none.
function embedded_document(id) {
  var text = $.trim($("#" + id).text());
  if (text.length == 0) return null;
  try { return $.parseXML(text); } catch (e) { return null; }
}

// Gives the head table the width of the scrolling area and each head cell but the last the
// width of the matching cell of the body's row `row` (0 when not given).
function align_head(row) {
  var cells = $("#head_row").children();
  var body_cells = $("#body tr").eq(row || 0).children();
  $("#head").width($("#scroll").width());
  body_cells.each(function(i) {
    if (i < cells.length - 1) $(cells[i]).width($(this).width());
  });
}

// A table cell holding `text` as text.
function text_cell(text, cls) {
  var td = $("<td></td>").text(text == null ? "" : text);
  if (cls) td.addClass(cls);
  return td;
}

// Each character as two lower-case hex digits (the low byte of its code).
function encode_hex(text) {
  var out = "";
  for (var i = 0; i < text.length; i++) {
    var h = (text.charCodeAt(i) & 255).toString(16);
    out += (h.length < 2 ? "0" : "") + h;
  }
  return out;
}

// Orders host elements (children "host" and "port"): the page's own node (`host`, `port`)
// first, the others by "host:port".
function host_order(a, b) {
  var ha = $(a).children("host").first().text(), pa = $(a).children("port").first().text();
  var hb = $(b).children("host").first().text(), pb = $(b).children("port").first().text();
  var own_a = ha == host && pa == port, own_b = hb == host && pb == port;
  if (own_a != own_b) return own_a ? -1 : 1;
  var ka = ha + ":" + pa, kb = hb + ":" + pb;
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}
