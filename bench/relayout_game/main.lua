--uses Script block_timing
--uses Font CJK
-- A 400-character paragraph of Chinese in Noto Sans CJK at 24 points, wrapped to 600
-- pixels (its phrases are set apart by spaces, where wrapText breaks lines): given a new
-- string and wrapped again every frame, as a visual novel's typewriter does, against
-- drawing the same paragraph unchanged (one baked quad), and a frame of nothing. Each new
-- string is the paragraph turned round by one more character, so every one is as long
-- and wraps to as many lines. The phases take turns in blocks of BLOCK frames at the
-- highest frame rate, so a machine that slows down or speeds up during the run weighs on
-- each of them alike: a first round warms up, ROUNDS more are timed.
local BLOCK, ROUNDS = 20, 8

local paragraph = "夜深了 城里的灯一盏一盏地熄灭 只有港口那边还亮着 她站在窗前 看着远处的船慢慢驶进雾里 " ..
  "心里想起很多年前的那个夏天 那时候她还小 每天放学以后都会跑到海边 等父亲的船回来 " ..
  "父亲总是笑着把她抱起来 说海的那一边有一座很大的城市 那里的人说着不同的话 吃着不同的东西 " ..
  "过着不同的日子 她问父亲 那里的孩子也会等父亲回家吗 父亲想了想 说每个地方的孩子都一样 " ..
  "都在等一个人回来 后来父亲的船再也没有回来 她长大了 离开了那个小镇 来到了这座城市 " ..
  "才发现这里的夜晚和海边一样安静 一样漫长 她打开那封已经读过很多遍的信 信纸已经发黄 " ..
  "字迹也有些模糊 可是每一个字她都记得 信上说 如果有一天你来到海的那一边 请替我看看那里的灯火 " ..
  "她把信折好 放回口袋 穿上外套 走出了房门 街上没有人 只有风吹过树叶的声音 她一直走到港口 " ..
  "看见一艘旧船停在岸边 船头写着一个她很熟悉的名字 她的心跳得很快 慢慢走了过去 船上有一个老人正在收拾渔网"
paragraph = paragraph:sub(1, utf8.offset(paragraph, 401) - 1)
assert(utf8.len(paragraph) == 400)

-- The paragraph turned round by k characters: as long, with its spaces elsewhere.
local function turned(k)
  local at = utf8.offset(paragraph, k + 1)
  return paragraph:sub(at) .. paragraph:sub(1, at - 1)
end

function Self:Activated()
  setFramerate(1000)
  self.font = _GETRHCD("Font", "CJK")
  self.blend = openResource("Material", "*ClearDyedTexture2D")
  self.timing = _GETRHCD("Script", "block_timing")
  self.strings = {}
  for k = 0, 99 do self.strings[k + 1] = turned(k) end
end

local phases = {
  {"relayout", function(self, f)
    local text = self.typed
    text.str = self.strings[f % #self.strings + 1]
    wrapText(text, 600)
    drawTextAt(text, 20, 340)
  end},
  -- The paragraph wrapped once and drawn unchanged: its baked quad alone.
  {"static", function(self) drawTextAt(self.still, 20, 340) end},
  -- Nothing drawn: what a frame costs before any draw.
  {"empty", function() end},
}

function Self:Draw()
  if not self.blocks then
    if not areResourcesReady() then return end
    self.typed = makeText(self.font, paragraph, {size = 24})
    self.still = makeText(self.font, paragraph, {size = 24})
    wrapText(self.still, 600)
    -- The wrap breaks a line at a space: one that fits no line would stay one line.
    assert(select(2, self.still.str:gsub("\n", "")) >= 10, "the paragraph did not wrap")
    self.blocks = makeScriptBlob(self.timing,
      {block = BLOCK, rounds = ROUNDS, material = self.blend, phases = phases})
  end
  self.blocks:DrawFrame(self)
end
