function strip = label_strip(lines, width)
% A white strip WIDTH pixels wide with the text LINES (a cell of strings) in black, one line under the other, for the worked examples' pictures; grey levels 0 to 1.
%
% Each line is drawn at twice the font's size where it fits the width, at
% its size where only that fits, and cut at the width otherwise; every
% line takes the same height, so strips of the same lines count line up.
margin = 4;
strip = ones(margin, width);
for i = 1:numel(lines)
  ink = text_bitmap(lines{i}, 2);
  if size(ink, 2) > width - 2 * margin
    ink = text_bitmap(lines{i}, 1);
  end
  ink = ink(:, 1:min(end, width - 2 * margin));
  line = ones(14, width);
  top = floor((14 - size(ink, 1)) / 2);
  line(top + (1:size(ink, 1)), margin + (1:size(ink, 2))) = ~ink;
  strip = [strip; line; ones(margin, width)]; %#ok<AGROW>
end
end
